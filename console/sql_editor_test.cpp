// The SQL editor's help without a window: the token colours, the error
// positions, and long statements run from the window (busy state, cancel,
// the caret at an error).
#include <gtest/gtest.h>

#include "console/busy_work.h"
#include "console/sql_console_test_util.h"
#include "console/sql_editor.h"
#include "platform/cancel.h"

namespace kartova::testing {
namespace {

using K = TSqlTokenKind;

// The spans of `line` as "kind:text" strings, the state carried in `state`.
std::vector<std::string> Tokens(const std::u16string& line, int& state) {
  std::vector<std::string> out;
  for (const TSqlSpan& s : HighlightSqlLine(line, state)) {
    static const char* const kNames[] = {"word", "string", "number", "comment", "name"};
    std::string text;
    for (char16_t c :
         line.substr(static_cast<std::size_t>(s.start), static_cast<std::size_t>(s.length)))
      text += c < 0x80 ? static_cast<char>(c) : '?';
    out.push_back(std::string(kNames[static_cast<int>(s.kind)]) + ":" + text);
  }
  return out;
}
std::vector<std::string> Tokens(const std::u16string& line) {
  int state = kSqlNormal;
  return Tokens(line, state);
}

TEST(SqlHighlighting, EachTokenKindIsMarkedAndNothingElse) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens(u"select a, 'it''s' FROM [my table] where \"x\"\"y\" = 1.5e-3 -- done"),
            (V{"word:select", "string:'it''s'", "word:FROM", "name:[my table]", "word:where",
               "name:\"x\"\"y\"", "number:1.5e-3", "comment:-- done"}));
  // Hexadecimal forms and a fraction without its integer part are numbers;
  // digits running into letters, names after "." or ":" and non-reserved
  // words are not marked.
  EXPECT_EQ(Tokens(u"$1F 0x2a .5 12ab t.select :from total összeg"),
            (V{"number:$1F", "number:0x2a", "number:.5"}));
  // Positions count UTF-16 units as the editor does.
  int state = kSqlNormal;
  const std::vector<TSqlSpan> spans = HighlightSqlLine(u"ő 'á' AND", state);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0], (TSqlSpan{2, 3, K::kString}));
  EXPECT_EQ(spans[1], (TSqlSpan{6, 3, K::kReservedWord}));
}

TEST(SqlHighlighting, CommentsStringsAndNamesCarryOverLineBreaks) {
  using V = std::vector<std::string>;
  int state = kSqlNormal;
  EXPECT_EQ(Tokens(u"SELECT /* a", state), (V{"word:SELECT", "comment:/* a"}));
  EXPECT_EQ(state, kSqlInBlockComment);
  EXPECT_EQ(Tokens(u"still select", state), (V{"comment:still select"}));
  EXPECT_EQ(Tokens(u"end */ FROM 'x", state), (V{"comment:end */", "word:FROM", "string:'x"}));
  EXPECT_EQ(state, kSqlInString);
  EXPECT_EQ(Tokens(u"y' [a", state), (V{"string:y'", "name:[a"}));
  EXPECT_EQ(state, kSqlInBracketed);
  EXPECT_EQ(Tokens(u"b]] c] 7", state), (V{"name:b]] c]", "number:7"}));
  EXPECT_EQ(state, kSqlNormal);
  state = kSqlNormal;
  EXPECT_EQ(Tokens(u"\"open", state), (V{"name:\"open"}));
  EXPECT_EQ(state, kSqlInDoubleQuoted);
  // A "--" inside a string is no comment; a state out of range is taken
  // for a fresh line.
  state = 99;
  EXPECT_EQ(Tokens(u"'--' -- x", state), (V{"string:'--'", "comment:-- x"}));
  EXPECT_EQ(state, kSqlNormal);
}

TEST(SqlErrorPosition, TheLastLineAndColumnOfTheMessageCount) {
  EXPECT_EQ(ErrorPosition("Unterminated string at line 3, column 14 - Native error: 00003"),
            (TSqlPosition{3, 14}));
  EXPECT_EQ(ErrorPosition("Unexpected end of SQL command found at line 2"), (TSqlPosition{2, 1}));
  // A token quoted in the message may itself read like a position.
  EXPECT_EQ(ErrorPosition("Unexpected token 'at line 9, column 9' found at line 1, column 5"),
            (TSqlPosition{1, 5}));
  EXPECT_FALSE(ErrorPosition("Table 'x' does not exist"));
  EXPECT_FALSE(ErrorPosition("at line , column 3"));
  EXPECT_FALSE(ErrorPosition("at line 0, column 3"));
}

class LongStatements : public SqlConsoleTest {
 protected:
  void SetUp() override {
    SqlConsoleTest::SetUp();
    Start({""});
    std::string sql = "CREATE TABLE t (n INTEGER); CREATE TABLE u (n INTEGER);";
    for (int i = 1; i <= 300; ++i) sql += "INSERT INTO t VALUES (" + std::to_string(i) + ");";
    Exec(sql);
    view_.log.clear();
    view_.informations.clear();
  }
  // The number of rows of table `name`, through the query.
  int Count(const std::string& name) {
    view_.editor = "SELECT COUNT(*) AS c FROM " + name;
    controller_->RzBitBtn2Click();
    return controller_->CurrentQuery().Fields()[0].AsInteger();
  }
};

TEST_F(LongStatements, ACommandThatRunsLongShowsTheBusyStateAndStopsWhenCancelled) {
  // The busy window's Cancel, pressed the second time the window handles
  // its events.
  view_.on_busy_events = [this] {
    if (view_.busy_event_rounds == 2) kivo::RequestCancel();
  };
  view_.editor =
      "INSERT INTO u VALUES (-1);\nINSERT INTO u SELECT a.n FROM t a, t b, t c;\n"
      "INSERT INTO u VALUES (-2)";
  controller_->bnRunSQLClick();
  EXPECT_EQ(view_.busy_shown, 1);
  EXPECT_EQ(view_.busy_event_rounds, 2);
  EXPECT_TRUE(view_.errors.empty()) << view_.errors.front();
  ASSERT_EQ(view_.informations.size(), 1u);
  EXPECT_EQ(view_.informations[0], kCancelledMessage);
  EXPECT_LT(view_.FirstIndexOf("ShowBusy 1"), view_.FirstIndexOf("ShowBusy 0"));
  EXPECT_FALSE(kivo::CancelRequested());
  EXPECT_FALSE(kivo::CancelPollHookInstalled());

  // The statement before stays, the one after never ran, and the rows the
  // cancelled one wrote (none when it stopped while reading) are whole rows
  // of t.
  view_.on_busy_events = nullptr;
  const int written = Count("u");
  EXPECT_GE(written, 1);
  EXPECT_LT(written, 300 * 300 * 300);
  EXPECT_EQ(Count("u WHERE n = -1"), 1);
  EXPECT_EQ(Count("u WHERE n = -2"), 0);
  EXPECT_EQ(Count("u WHERE n >= 1 AND n <= 300") + 1, written);
  // Quick statements neither show the busy state nor handle events.
  view_.log.clear();
  Exec("UPDATE u SET n = 0 WHERE n = -1");
  EXPECT_EQ(view_.FirstIndexOf("ShowBusy"), -1);
}

TEST_F(LongStatements, AnUpdateStopsBetweenRowsLeavingEachRowOldOrNew) {
  constexpr int kRows = 300 * 300;
  Exec("INSERT INTO u SELECT a.n FROM t a, t b");
  ASSERT_EQ(Count("u"), kRows);
  view_.informations.clear();
  // The stop comes after a fixed number of polls, whatever the clock says:
  // the statement polls once per row it writes, so this is half-way.
  int polls = 0;
  const kivo::TCancelPollHook before = kivo::SetCancelPollHook([&] {
    if (++polls == kRows / 2 / static_cast<int>(kivo::kCancelPollInterval)) kivo::RequestCancel();
  });
  view_.editor = "UPDATE u SET n = n + 1000";
  controller_->bnRunSQLClick();
  kivo::SetCancelPollHook(before);
  ASSERT_EQ(view_.informations, std::vector<std::string>{kCancelledMessage})
      << (view_.errors.empty() ? "" : view_.errors[0]);
  const int updated = Count("u WHERE n > 1000 AND n <= 1300");
  EXPECT_GT(updated, 0);
  EXPECT_LT(updated, kRows);
  EXPECT_EQ(Count("u WHERE n >= 1 AND n <= 300") + updated, kRows);
}

TEST_F(LongStatements, AQueryThatIsCancelledLeavesTheGridEmpty) {
  view_.on_busy_events = [] { kivo::RequestCancel(); };
  view_.editor = "SELECT a.n, b.n FROM t a, t b, t c ORDER BY a.n";
  controller_->RzBitBtn2Click();
  EXPECT_EQ(view_.busy_shown, 1);
  EXPECT_EQ(view_.informations, std::vector<std::string>{kCancelledMessage});
  EXPECT_FALSE(controller_->CurrentQuery().Active());
  EXPECT_EQ(view_.result_caption, " Összes rekord: 0 ");
}

TEST_F(LongStatements, AnErrorThatNamesAPositionMovesTheCaretThere) {
  view_.editor = "SELECT n\nFROM t\nWHERE n = 'abc";
  controller_->bnRunSQLClick();
  ASSERT_EQ(view_.errors.size(), 1u);
  ASSERT_TRUE(view_.caret.has_value()) << view_.errors[0];
  EXPECT_EQ(*view_.caret, std::make_pair(3, 11)) << view_.errors[0];
  // A zero byte in the quoted token does not hide the position after it.
  std::string zero = "SELECT n FROM t\nWHERE n = 1";
  zero += '\0';
  view_.editor = zero;
  view_.caret.reset();
  controller_->bnRunSQLClick();
  ASSERT_TRUE(view_.caret.has_value()) << view_.errors.back();
  EXPECT_EQ(*view_.caret, std::make_pair(2, 12)) << view_.errors.back();
  // An error without a position leaves the caret where it was.
  view_.caret.reset();
  view_.editor = "SELECT * FROM nowhere";
  EXPECT_ANY_THROW(controller_->RzBitBtn2Click());
  EXPECT_FALSE(view_.caret.has_value());
}

}  // namespace
}  // namespace kartova::testing
