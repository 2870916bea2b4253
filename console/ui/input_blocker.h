// Keeps the user's input away from the windows while work runs inside one
// of their event handlers.
//
// Long work (an index build, a statement) runs inside the handler of
// whatever the user did last, and lets the event loop run now and then so
// that windows repaint and a Cancel can be heard. Were the user's other
// clicks and keys delivered meanwhile, a click on "close table" or "exit"
// would free the table the work is reading. While a TInputBlocker lives,
// input aimed anywhere but the one window that may have it is dropped, and
// so are requests to close any other window.
//
// Blockers nest (a statement's busy window, then an index build's progress
// window inside it): the latest one decides, and every live blocker's
// window may still have input.
#pragma once

#include <QObject>
#include <vector>

class QWidget;

namespace kartova {

class TInputBlocker : public QObject {
 public:
  // `allowed` (and what it contains) still receives input; null allows none.
  explicit TInputBlocker(const QWidget* allowed);
  ~TInputBlocker() override;
  TInputBlocker(const TInputBlocker&) = delete;
  TInputBlocker& operator=(const TInputBlocker&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static bool Allowed(QObject* watched);
  static std::vector<const TInputBlocker*>& Live();

  const QWidget* allowed_;
};

}  // namespace kartova
