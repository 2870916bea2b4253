// Fixture base for tests of real Qt widgets: one application object for the
// test program, on the offscreen platform unless another is chosen.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "console/console_test_util.h"

namespace kartova::testing {

class WindowTest : public ConsoleTest {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kartova_window_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
};

// A left click on `target`'s middle as the window system delivers it: events
// posted to the queue, which input filters see, unlike QAbstractButton::click.
inline void PostClick(QWidget* target) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  const QPointF global = target->mapToGlobal(at);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QCoreApplication::postEvent(
        target, new QMouseEvent(type, at, global, Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
  }
}

}  // namespace kartova::testing
