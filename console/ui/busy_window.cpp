#include "console/ui/busy_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/main_controller.h"
#include "platform/cancel.h"

namespace kartova {

TBusyWindow::TBusyWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("BusyWindow");
  setWindowTitle(QString::fromUtf8(kMainTitle));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(QString::fromUtf8(kBusyText), this);
  label_->setObjectName("lbBusy");
  label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(label_);
  cancel_ = new QPushButton(QString::fromUtf8(kBusyCancelCaption), this);
  cancel_->setObjectName("bnCancel");
  cancel_->setDefault(true);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  connect(cancel_, &QPushButton::clicked, this, &TBusyWindow::reject);
  setMinimumWidth(260);
}

void TBusyWindow::reject() {
  // The window stays until the statement has stopped; only the request goes.
  cancel_asked_ = true;
  cancel_->setEnabled(false);
  kivo::RequestCancel();
}

void TBusyWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

}  // namespace kartova
