#include "console/ui/input_blocker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kartova {

TInputBlocker::TInputBlocker(const QWidget* allowed) : allowed_(allowed) {
  QCoreApplication::instance()->installEventFilter(this);
  Live().push_back(this);
}

TInputBlocker::~TInputBlocker() {
  QCoreApplication::instance()->removeEventFilter(this);
  std::erase(Live(), this);
}

std::vector<const TInputBlocker*>& TInputBlocker::Live() {
  static std::vector<const TInputBlocker*> live;
  return live;
}

bool TInputBlocker::Allowed(QObject* watched) {
  for (const TInputBlocker* blocker : Live()) {
    const QWidget* allowed = blocker->allowed_;
    if (allowed == nullptr) continue;
    for (QObject* o = watched; o != nullptr; o = o->parent()) {
      if (o == allowed) return true;
    }
    // Input reaches the window system's window of a widget before the widget.
    if (watched == allowed->windowHandle()) return true;
  }
  return false;
}

bool TInputBlocker::eventFilter(QObject* watched, QEvent* event) {
  if (Live().empty() || Live().back() != this) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return !Allowed(watched);
    case QEvent::Close:
      if (Allowed(watched)) return false;
      event->ignore();
      return true;
    default:
      return false;
  }
}

}  // namespace kartova
