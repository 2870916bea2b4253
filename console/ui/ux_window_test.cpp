// The window's help with SQL under the offscreen platform: a long statement
// shows the busy window and Esc or Cancel stops it, leaving tables that
// kvbtool check finds sound; Esc stops an index build the same way; the
// editor colours each kind of token; an error's position moves the caret.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <functional>

#include "components/globals.h"
#include "console/table_fixture_test_util.h"
#include "console/ui/build_index_form.h"
#include "console/ui/busy_window.h"
#include "console/ui/main_window.h"
#include "console/ui/sql_highlighter.h"
#include "console/ui/window_test_util.h"
#include "platform/cancel.h"
#include "tests/process_runner.h"

#ifndef KVBTOOL_BIN
#error "KVBTOOL_BIN must name the kvbtool program"
#endif

namespace kartova::testing {
namespace {

void PostKey(QWidget* target, int key) {
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

class UxWindow : public WindowTest {
 protected:
  void StartWindow() {
    window_ = std::make_unique<TMainWindow>(std::vector<std::string>{""}, Environment());
    window_->Start();
    window_->resize(900, 620);
    window_->show();
    QApplication::processEvents();
  }
  QPlainTextEdit* Editor() { return window_->findChild<QPlainTextEdit*>("reSQL"); }
  // Clicks button `name` with `sql` in the editor. Every 10 ms meanwhile,
  // `watch` sees the window; message boxes are recorded and closed.
  void Click(const char* name, const std::string& sql, std::function<void()> watch = nullptr) {
    Editor()->setPlainText(QString::fromStdString(sql));
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (watch) watch();
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes_.push_back(box->text());
        box->accept();
      }
    });
    timer.start(10);
    window_->findChild<QPushButton*>(name)->click();
    timer.stop();
  }
  void ExpectTablesSound() {
    const kivo::testing::ProcessResult check =
        kivo::testing::RunProcess(KVBTOOL_BIN, {"check", dir_.path()}, {});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "ok\n");
  }

  std::unique_ptr<TMainWindow> window_;
  QStringList boxes_;
};

TEST_F(UxWindow, ALongQueryShowsTheBusyWindowAndEscStopsIt) {
  MakeNumberedTable(dir_.path(), "t", 400);
  StartWindow();
  bool seen = false;
  QString label;
  Click("bnOpenSQL", "SELECT a.n, b.name FROM t a, t b, t c WHERE a.n <> c.n", [&] {
    TBusyWindow* busy = window_->BusyWindow();
    if (busy == nullptr || seen) return;
    seen = true;
    label = busy->Label()->text();
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(QApplication::overrideCursor() != nullptr, true);
    PostKey(busy, Qt::Key_Escape);
  });
  ASSERT_TRUE(seen) << "the busy window never came";
  EXPECT_EQ(label, QString::fromUtf8(kBusyText));
  EXPECT_EQ(boxes_, QStringList{QString::fromUtf8(kCancelledMessage)});
  EXPECT_EQ(window_->BusyWindow(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window_->Controller().CurrentQuery().Active());
  ExpectTablesSound();

  // The window works on: a quick query fills the grid.
  boxes_.clear();
  Click("bnOpenSQL", "SELECT COUNT(*) FROM t");
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("|").toStdString();
  EXPECT_EQ(window_->Controller().CurrentQuery().Fields()[0].AsInteger(), 400);
}

TEST_F(UxWindow, TheCancelButtonStopsACommandAndClicksElsewhereReachNothing) {
  MakeNumberedTable(dir_.path(), "t", 400);
  StartWindow();
  Click("bnRunSQL", "CREATE TABLE u (n INTEGER)");
  boxes_.clear();
  bool clicked = false;
  Click("bnRunSQL", "INSERT INTO u SELECT a.n FROM t a, t b, t c", [&] {
    TBusyWindow* busy = window_->BusyWindow();
    if (busy == nullptr || clicked) return;
    clicked = true;
    // A click meant for the main window is dropped; the Cancel button's is not.
    PostClick(window_->findChild<QPushButton*>("bnRunSQL"));
    PostClick(busy->CancelButton());
  });
  ASSERT_TRUE(clicked);
  // One box: the second run of the command never started.
  EXPECT_EQ(boxes_, QStringList{QString::fromUtf8(kCancelledMessage)});
  EXPECT_FALSE(kivo::CancelRequested());
  ExpectTablesSound();
}

TEST_F(UxWindow, EscStopsAnIndexBuildAndLeavesNoIndex) {
  MakeNumberedTable(dir_.path(), "big", 200000);
  StartWindow();
  ASSERT_TRUE(window_->OpenTableNamed("big"));
  kivo::TKivoTable& table = window_->Controller().CurrentTable();
  const kivo::TBuildIndexProgressHook installed = kivo::BuildIndexProgressHook();
  bool pressed = false;
  kivo::SetBuildIndexProgressHook(
      [&](kivo::TKivoDataset& t, bool start, bool finish, double percent) {
        installed(t, start, finish, percent);
        TFormBuildIndex* form = window_->BuildIndexDisplay().Form();
        if (!start && !finish && form != nullptr && !pressed) {
          pressed = true;
          PostKey(form, Qt::Key_Escape);
        }
      });
  EXPECT_THROW(table.AddIndex("byName", "name", kivo::TIndexOptions{}), kivo::ECancelled);
  kivo::SetBuildIndexProgressHook(installed);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(window_->BuildIndexDisplay().Form(), nullptr);
  EXPECT_TRUE(table.Active());
  EXPECT_FALSE(table.ControlsDisabled());
  // The next build is not stopped by the old request; the definitions it
  // reads back from the table have no trace of the stopped one.
  table.AddIndex("byN", "n", kivo::ixDescending);
  EXPECT_GE(table.IndexDefs().IndexOf("byN"), 0);
  EXPECT_EQ(table.IndexDefs().IndexOf("byName"), -1);
  table.Close();
  ExpectTablesSound();
}

TEST_F(UxWindow, TheEditorColoursEveryKindOfToken) {
  StartWindow();
  Editor()->setPlainText(
      "SELECT 'szöveg', 42, [a b] -- megjegyzés\n/* több\nsoros */ FROM \"tábla\"");
  QApplication::processEvents();
  const TSqlHighlighter* highlighter = window_->Highlighter();
  ASSERT_NE(highlighter, nullptr);
  // The format at `column` of line `line` (both from 0).
  const auto format_at = [&](int line, int column) {
    const QTextBlock block = Editor()->document()->findBlockByNumber(line);
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
      if (column >= r.start && column < r.start + r.length) return r.format;
    return QTextCharFormat();
  };
  const auto colour = [&](TSqlTokenKind kind) {
    return highlighter->Format(kind).foreground().color();
  };
  EXPECT_EQ(format_at(0, 2).foreground().color(), colour(TSqlTokenKind::kReservedWord));
  EXPECT_EQ(format_at(0, 2).fontWeight(), QFont::Bold);
  EXPECT_EQ(format_at(0, 9).foreground().color(), colour(TSqlTokenKind::kString));
  EXPECT_EQ(format_at(0, 17).foreground().color(), colour(TSqlTokenKind::kNumber));
  EXPECT_EQ(format_at(0, 22).foreground().color(), colour(TSqlTokenKind::kQuotedName));
  EXPECT_EQ(format_at(0, 30).foreground().color(), colour(TSqlTokenKind::kComment));
  EXPECT_EQ(format_at(1, 4).foreground().color(), colour(TSqlTokenKind::kComment));
  EXPECT_EQ(format_at(2, 2).foreground().color(), colour(TSqlTokenKind::kComment));
  EXPECT_EQ(format_at(2, 10).foreground().color(), colour(TSqlTokenKind::kReservedWord));
  EXPECT_EQ(format_at(2, 16).foreground().color(), colour(TSqlTokenKind::kQuotedName));
  // Plain text between tokens keeps the editor's own format.
  EXPECT_FALSE(format_at(0, 15).hasProperty(QTextFormat::ForegroundBrush));
  // The five kinds are told apart.
  QSet<QRgb> colours;
  for (TSqlTokenKind kind :
       {TSqlTokenKind::kReservedWord, TSqlTokenKind::kString, TSqlTokenKind::kNumber,
        TSqlTokenKind::kComment, TSqlTokenKind::kQuotedName})
    colours.insert(colour(kind).rgb());
  EXPECT_EQ(colours.size(), 5);
}

TEST_F(UxWindow, AnErrorsPositionMovesTheCaretAndTheStatusBarShowsIt) {
  StartWindow();
  Click("bnRunSQL", "CREATE TABLE t (n INTEGER);\nSELECT n\n  FROM t WHERE n = 'nyitott");
  ASSERT_EQ(boxes_.size(), 1);
  EXPECT_TRUE(boxes_[0].contains("line 3, column 20")) << boxes_[0].toStdString();
  const QTextCursor cursor = Editor()->textCursor();
  EXPECT_EQ(cursor.blockNumber(), 2);
  EXPECT_EQ(cursor.positionInBlock(), 19);
  QApplication::processEvents();
  const QList<QLabel*> panels = window_->statusBar()->findChildren<QLabel*>();
  bool shown = false;
  for (const QLabel* panel : panels) shown = shown || panel->text() == "      3:     20";
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace kartova::testing
