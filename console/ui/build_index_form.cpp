#include "console/ui/build_index_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>

#include "components/globals.h"
#include "console/ui/input_blocker.h"
#include "console/ui/zor_gauge.h"
#include "platform/cancel.h"

namespace kartova {

TFormBuildIndex::TFormBuildIndex(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("FormBuildIndex");
  setWindowTitle(QStringLiteral("Building indexes..."));
  setFixedSize(242, 76);
  lb_table_ = new QLabel(this);
  lb_table_->setObjectName("lbTable");
  lb_table_->setAlignment(Qt::AlignCenter);
  lb_table_->setGeometry(46, 13, 163, 13);
  gauge_ = new TZorGauge(this);
  gauge_->setObjectName("ZorGauge");
  gauge_->State().SetColor1(kWhite);
  gauge_->State().SetColor2(kBlue);
  gauge_->setGeometry(46, 49, 162, 27);
}

void TFormBuildIndex::reject() {
  // The form goes when the build has stopped; Esc only asks it to.
  kivo::RequestCancel();
}

void TFormBuildIndex::closeEvent(QCloseEvent* event) {
  event->ignore();
  kivo::RequestCancel();
}

TBuildIndexDisplay::TBuildIndexDisplay() {
  kivo::SetBuildIndexProgressHook(
      [this](kivo::TKivoDataset& table, bool start, bool finish, double percentDone) {
        progress_.Report(table, start, finish, percentDone);
      });
}

TBuildIndexDisplay::~TBuildIndexDisplay() { kivo::SetBuildIndexProgressHook(nullptr); }

void TBuildIndexDisplay::Show() {
  form_ = std::make_unique<TFormBuildIndex>();
  blocker_ = std::make_unique<TInputBlocker>(form_.get());
  form_->show();
}

void TBuildIndexDisplay::Close() {
  blocker_.reset();
  form_.reset();
}

void TBuildIndexDisplay::SetTableName(const std::string& name) {
  form_->lbTable()->setText(QString::fromStdString(name));
}

void TBuildIndexDisplay::SetProgress(std::int32_t percent) {
  form_->Gauge()->State().SetProgress(percent);
}

void TBuildIndexDisplay::ProcessPendingPaints() {
  // Input reaches the form alone (the blocker drops the rest), so that Esc
  // can stop the build.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace kartova
