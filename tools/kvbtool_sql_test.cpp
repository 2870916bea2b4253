// kvbtool sql run as a process: sessions piped to its standard input, SQL
// given on the command line, CSV output, script files, encrypted
// containers, and one session on a pseudo-terminal. What the shell changed
// is read back through the engine in this process.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "components/database.h"
#include "components/kivo_query.h"
#include "components/kivo_table.h"
#include "testing/test_support.h"
#include "tools/kvbtool_test_support.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

class KvbtoolSql : public ::testing::Test {
 protected:
  KvbtoolSql() { fs::create_directories(Db()); }

  // A directory database, made empty for each test.
  std::string Db() const { return dir_.file("db"); }

  ProcessOptions Options(std::optional<std::string> input) const {
    ProcessOptions options;
    options.working_dir = dir_.path();
    options.env["LC_ALL"] = "C.UTF-8";  // "." as the decimal separator
    options.env["HOME"] = dir_.path();
    options.env["XDG_STATE_HOME"] = dir_.file("state");
    options.env["KARTOVA_PASSWORD"] = std::nullopt;
    options.timeout_seconds = 60;
    options.stdin_data = std::move(input);
    return options;
  }

  // kvbtool with `args`, `input` piped to it.
  ProcessResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    ProcessResult r = RunProcess(KVBTOOL_BIN, args, Options(input));
    EXPECT_EQ(r.signal, 0) << r.err;
    for (const char* report : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
    return r;
  }
  // A piped session on the directory database.
  ProcessResult Session(const std::string& input) { return Run({"sql", Db()}, input); }

  // A .kvb container made by the engine, encrypted when `password` is given.
  std::string MakeContainer(const std::string& password = "") {
    const std::string path = dir_.file("shop.kvb");
    TKivoDatabase db;
    db.SetDatabaseName("MakeShop");
    db.SetPassword(password);
    db.CreateDatabase(path);
    return path;
  }

  // The rows of `sql` read by the engine in this process, fields joined by
  // ",", NULL as "-".
  static std::vector<std::string> EngineRows(const std::string& path, const std::string& sql,
                                             const std::string& password = "") {
    TKivoDatabase db;
    if (fs::is_directory(path)) {
      db.SetDatabaseName(path);
    } else {
      db.SetDatabaseName("CheckShop");
      db.SetPassword(password);
      db.SetDatabaseFileName(path);
    }
    db.Open();
    TKivoQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(sql);
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.Fields().Count(); ++i)
        row += (i > 0 ? "," : "") + (q.Fields()[i].IsNull() ? "-" : q.Fields()[i].AsString());
      rows.push_back(row);
    }
    q.Close();
    db.Close();
    return rows;
  }

  TempDir dir_;
};

constexpr char kFruit[] =
    "CREATE TABLE fruit (n INTEGER, name STRING(20), price FLOAT);\n"
    "INSERT INTO fruit (n, name, price) VALUES (1, 'apple', 2.5);\n"
    "INSERT INTO fruit (n, name, price) VALUES (20, 'kiwi', NULL);\n"
    "INSERT INTO fruit (n, name) VALUES (3, NULL);\n";

TEST_F(KvbtoolSql, PipedSessionPrintsAlignedTablesAndCounts) {
  ProcessResult r = Session(std::string(kFruit) +
                            "SELECT * FROM fruit;\n"
                            "UPDATE fruit SET price = 1 WHERE n < 10;\n"
                            "DELETE FROM fruit WHERE n = 20;\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            " n | name  | price\n"
            "---+-------+------\n"
            " 1 | apple |   2.5\n"
            "20 | kiwi  |  NULL\n"
            " 3 | NULL  |  NULL\n"
            "(3 rows)\n"
            "2 rows changed\n"
            "1 row changed\n");
  EXPECT_EQ(EngineRows(Db(), "SELECT n, price FROM fruit"),
            (std::vector<std::string>{"1,1", "3,1"}));
}

TEST_F(KvbtoolSql, StatementsEndOnlyAtSemicolonsTheLexerSees) {
  ProcessResult r = Session(std::string(kFruit) +
                            // across lines, with the ";" alone on the last one
                            "SELECT name\n  FROM fruit\n  WHERE n = 1\n;\n"
                            // several on one line, run in order
                            "INSERT INTO fruit (n, name) VALUES (4, 'a;b'); "
                            "SELECT name FROM fruit WHERE n = 4; -- trailing; comment\n"
                            // ";" in a comment, a string and a bracketed name
                            "/* not; the end */ SELECT n FROM fruit -- nor; this\n"
                            "  WHERE name = 'a;b';\n"
                            "CREATE TABLE [semi;colon] (x INTEGER);\n"
                            // a quote right after a word belongs to the word
                            "SELECT n AS o'k FROM fruit WHERE n = 3;\n"
                            // an open parenthesis carries the statement on
                            "SELECT COUNT(\n*) AS c FROM fruit;\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "name\n-----\napple\n(1 row)\n"
            "name\n----\na;b\n(1 row)\n"
            "n\n-\n4\n(1 row)\n"
            "o'k\n---\n  3\n(1 row)\n"
            "c\n-\n4\n(1 row)\n");
  EXPECT_TRUE(fs::exists(fs::path(Db()) / "semi;colon.dat"));
}

TEST_F(KvbtoolSql, ErrorsAreReportedAndTheSessionGoesOnToExitOne) {
  ProcessResult r = Session(std::string(kFruit) +
                            "SELECT * FROM nothing_here;\n"
                            "SELEKT 1;\n"
                            "SELECT 1x FROM fruit; SELECT n FROM fruit WHERE n = 1;\n"
                            "SELECT (n\nFROM fruit;\n"
                            "INSERT INTO fruit (n) VALUES (99);\n"
                            "SELECT 'unfinished FROM fruit;\n");
  EXPECT_EQ(r.exit_code, 1);
  // One line for each failed statement, as the console's batch run writes them.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.err.substr(at, end - at));
  ASSERT_EQ(lines.size(), 5u) << r.err;
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("ZorException: ", 0), 0u) << line;
  EXPECT_NE(lines[0].find("nothing_here"), std::string::npos);
  EXPECT_NE(lines[2].find("Invalid numeric symbol"), std::string::npos);
  EXPECT_NE(lines[4].find("Unterminated string"), std::string::npos);
  EXPECT_EQ(r.out, "n\n-\n1\n(1 row)\n");
  EXPECT_EQ(EngineRows(Db(), "SELECT n FROM fruit WHERE n = 99"), std::vector<std::string>{"99"});
}

TEST_F(KvbtoolSql, DotCommandsListAndDescribeTables) {
  ASSERT_EQ(Run({"sql", Db(),
                 "CREATE TABLE zebra (id INTEGER NOT NULL, tag STRING(8), note MEMO, "
                 "PRIMARY KEY (id));\n"
                 "CREATE TABLE alpha (x LARGEINT);\n"
                 "CREATE UNIQUE INDEX by_tag ON zebra (tag DESC NOCASE, id);"})
                .exit_code,
            0);
  const std::string zebra =
      "CREATE TABLE zebra (\n"
      "  id INTEGER NOT NULL,\n"
      "  tag STRING(8),\n"
      "  note MEMO,\n"
      "  PRIMARY KEY (id)\n"
      ");\n"
      "CREATE UNIQUE INDEX by_tag ON zebra (tag DESC NOCASE, id);\n";
  const std::string alpha = "CREATE TABLE alpha (\n  x LARGEINT\n);\n";
  EXPECT_EQ(Run({"sql", Db(), ".tables"}).out, "alpha\nzebra\n");
  EXPECT_EQ(Run({"sql", Db(), ".schema zebra"}).out, zebra);
  EXPECT_EQ(Run({"sql", Db(), ".schema"}).out, alpha + zebra);
  const std::string indexes = Run({"sql", Db(), ".indexes ZEBRA"}).out;
  EXPECT_NE(indexes.find("\nPK_id"), std::string::npos) << indexes;
  EXPECT_NE(indexes.find(": id (primary)\nby_tag: tag DESC NOCASE, id (unique)\n"),
            std::string::npos)
      << indexes;

  // The schema text is SQL the engine takes back.
  const std::string copy = dir_.file("copy");
  fs::create_directories(copy);
  EXPECT_EQ(Run({"sql", copy, zebra + alpha}).exit_code, 0);
  EXPECT_EQ(Run({"sql", copy, ".schema"}).out, alpha + zebra);
}

TEST_F(KvbtoolSql, DotCommandErrorsGoOnAndQuitEndsTheSession) {
  ProcessResult r = Session(
      ".schema missing\n"
      ".frobnicate\n"
      ".indexes\n"
      ".help\n"
      ".quit\n"
      "CREATE TABLE after_quit (x INTEGER);\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: no table \"missing\"\n"
            "Error: unknown command \".frobnicate\"; .help lists the commands\n"
            "Error: usage: .indexes TABLE\n");
  for (const char* command : {".tables", ".schema", ".indexes", ".read", ".help", ".quit", ".exit"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
  EXPECT_FALSE(fs::exists(fs::path(Db()) / "after_quit.dat"));

  ProcessResult exited = Session(".exit\nCREATE TABLE after_exit (x INTEGER);\n");
  EXPECT_EQ(exited.exit_code, 0);
  EXPECT_FALSE(fs::exists(fs::path(Db()) / "after_exit.dat"));
}

TEST_F(KvbtoolSql, ReadRunsFilesInEitherCodePage) {
  WriteFileBytes(dir_.file("make.sql"),
                 "CREATE TABLE words (w STRING(20));\n"
                 "INSERT INTO words (w) VALUES ('t\xC5\xB1z');\n"  // tűz in UTF-8
                 ".read ansi.sql\n");
  WriteFileBytes(dir_.file("ansi.sql"), "INSERT INTO words (w) VALUES ('v\xEDz')\n");  // víz
  WriteFileBytes(dir_.file("loop.sql"), ".read loop.sql\n");
  ProcessResult r = Session(".read make.sql\n.read no_such_file.sql\n.read loop.sql\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no_such_file.sql"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: .read nested more than"), std::string::npos) << r.err;
  // Both files' texts reached the engine as the same Windows-1250 letters.
  EXPECT_EQ(EngineRows(Db(), "SELECT w FROM words"),
            (std::vector<std::string>{"t\xFBz", "v\xEDz"}));
}

TEST_F(KvbtoolSql, OneShotRunsItsTextAndStopsAtTheFirstError) {
  ProcessResult ok = Run({"sql", Db(), std::string(kFruit) + "SELECT COUNT(*) AS c FROM fruit"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "c\n-\n3\n(1 row)\n");

  ProcessResult bad = Run({"sql", Db(), "DELETE FROM nowhere; DELETE FROM fruit"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err.rfind("ZorException: ", 0), 0u) << bad.err;
  EXPECT_EQ(EngineRows(Db(), "SELECT COUNT(*) FROM fruit"), std::vector<std::string>{"3"});

  EXPECT_EQ(Run({"sql", Db(), "SELECT 1", "extra"}).exit_code, 2);
  EXPECT_EQ(Run({"sql"}).exit_code, 2);
  EXPECT_EQ(Run({"ls", Db(), "--csv"}).exit_code, 2);
}

TEST_F(KvbtoolSql, CsvQuotesWhatNeedsIt) {
  ProcessResult r = Run({"sql", Db(), "--csv",
                         "CREATE TABLE t (n INTEGER, s STRING(30), m MEMO);\n"
                         "INSERT INTO t (n, s, m) VALUES (1, 'plain', 'two\nlines');\n"
                         "INSERT INTO t (n, s) VALUES (2, 'a, \"b\"');\n"
                         "INSERT INTO t (n, s) VALUES (3, ' x');\n"
                         "INSERT INTO t (n) VALUES (4);\n"
                         "UPDATE t SET n = n + 10 WHERE n > 100;\n"
                         "SELECT n, s AS \"the s\", m FROM t;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "n,the s,m\r\n"
            "1,plain,\"two\nlines\"\r\n"
            "2,\"a, \"\"b\"\"\",\r\n"
            "3,\" x\",\r\n"
            "4,,\r\n");
}

TEST_F(KvbtoolSql, WidthsCountCharactersNotBytes) {
  ProcessResult r = Session(
      "CREATE TABLE szavak (szo STRING(20), hossz INTEGER);\n"
      "INSERT INTO szavak (szo, hossz) VALUES ('árvíztűrő', 9);\n"
      "INSERT INTO szavak (szo, hossz) VALUES ('ő', 1);\n"
      "SELECT szo AS \"szó\", hossz FROM szavak;\n"
      "INSERT INTO szavak (szo) VALUES ('漢字');\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "szó       | hossz\n"
            "----------+------\n"
            "árvíztűrő |     9\n"
            "ő         |     1\n"
            "(2 rows)\n");
  // A character Windows-1250 lacks is refused, not stored as "?".
  EXPECT_NE(r.err.find("cannot store"), std::string::npos) << r.err;
  EXPECT_EQ(EngineRows(Db(), "SELECT COUNT(*) FROM szavak"), std::vector<std::string>{"2"});
}

TEST_F(KvbtoolSql, BlobsShowTheirSizeAndMemosTheirText) {
  {
    // BLOB bytes have no SQL literal: the rows are written through a table.
    TKivoTable t;
    t.SetDatabaseName(Db());
    t.SetTableName("files");
    t.FieldDefs().Add("name", ftWideString, 20);
    t.FieldDefs().Add("note", ftMemo);
    t.FieldDefs().Add("data", ftBlob);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("name").SetAsWideString(u"\u0151r");  // őr
    t.FieldByName("note").SetAsString("first\r\nsecond\tthird");
    t.FieldByName("data").SetAsString(std::string("\0\1\2\3\4", 5));
    t.Post();
    t.Append();
    t.FieldByName("name").SetAsWideString(u"x");
    t.Post();
    t.Close();
  }
  EXPECT_EQ(Session("SELECT name, note, data FROM files;\n").out,
            "name | note                | data\n"
            "-----+---------------------+----------\n"
            "őr   | first\\nsecond third | <5 bytes>\n"
            "x    | NULL                | NULL\n"
            "(2 rows)\n");
  EXPECT_EQ(Run({"sql", Db(), "--csv", "SELECT name, note, data FROM files"}).out,
            "name,note,data\r\n"
            "őr,\"first\r\nsecond\tthird\",<5 bytes>\r\n"
            "x,,\r\n");
}

TEST_F(KvbtoolSql, ColumnsAreMeasuredOnTheFirstThousandRows) {
  std::string script = "CREATE TABLE many (s STRING(10));\n";
  for (int i = 0; i < 1000; ++i) script += "INSERT INTO many (s) VALUES ('ab');\n";
  script += "INSERT INTO many (s) VALUES ('abcdefgh');\nSELECT s FROM many;\n";
  ProcessResult r = Session(script);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 11), "s\n--\nab\nab\n");
  EXPECT_NE(r.out.find("ab\nabcdefgh\n(1001 rows)\n"), std::string::npos);
}

TEST_F(KvbtoolSql, EncryptedContainerKeepsWhatTheShellChanged) {
  const std::string shop = MakeContainer("titok");
  ProcessResult none = Run({"sql", shop, "SELECT 1"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("is encrypted"), std::string::npos) << none.err;
  EXPECT_EQ(Run({"sql", shop, "--password", "rossz", ".tables"}).exit_code, 1);

  ProcessResult r = Run({"sql", shop, "--password", "titok"}, kFruit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ProcessOptions env = Options(".tables\n");
  env.env["KARTOVA_PASSWORD"] = "titok";
  ProcessResult listed = RunProcess(KVBTOOL_BIN, {"sql", shop}, env);
  EXPECT_EQ(listed.out, "fruit\n") << listed.err;
  EXPECT_EQ(EngineRows(shop, "SELECT n, name FROM fruit", "titok"),
            (std::vector<std::string>{"1,apple", "20,kiwi", "3,-"}));
}

TEST_F(KvbtoolSql, MissingDatabaseIsAnErrorAndIsNotCreated) {
  for (const std::string name : {"nowhere.kvb", "nowhere_dir"}) {
    ProcessResult r = Run({"sql", dir_.file(name), "SELECT 1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot open database"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_.file(name)));
  }
}

// A kvbtool sql session on a pseudo-terminal: what a person typing sees.
class TerminalSession {
 public:
  TerminalSession(const std::vector<std::string>& args, const std::string& stateHome) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("LC_ALL", "C.UTF-8", 1);
      setenv("TERM", "dumb", 1);
      setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(KVBTOOL_BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KVBTOOL_BIN, argv.data());
      _exit(127);
    }
  }
  ~TerminalSession() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool Started() const { return pid_ > 0; }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until `text` shows after what earlier waits consumed; false when
  // the program ends first, or after 10 seconds (a hung program).
  bool WaitFor(const std::string& text) {
    return Await([&] {
      const std::size_t at = screen_.find(text, seen_);
      if (at != std::string::npos) seen_ = at + text.size();
      return at != std::string::npos;
    });
  }
  // Waits for `prompt` and then for the line editor to take the terminal
  // out of line mode: it shows the prompt first, and keys typed before the
  // switch would reach the terminal's own line editing.
  bool WaitForPrompt(const std::string& prompt) {
    return WaitFor(prompt) && Await([&] {
             termios modes{};
             return tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
           });
  }
  // What showed since the last wait.
  std::string Unseen() const { return screen_.substr(seen_); }
  // The exit status; -1 when the program had to be killed.
  int ExitCode() {
    int status = 0;
    if (!Await([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, true)) return -1;
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Reads the program's output until `done` holds; false after 10 seconds,
  // or when the output ends first (unless `toEnd`).
  template <class Done>
  bool Await(Done done, bool toEnd = false) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0)
        screen_.append(buffer, static_cast<std::size_t>(n));
      else if (!toEnd)
        return false;
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool waited_ = false;
  std::string screen_;
  std::size_t seen_ = 0;
};

TEST_F(KvbtoolSql, TerminalSessionPromptsEditsAndKeepsHistory) {
  TerminalSession term({"sql", Db()}, dir_.file("state"));
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  term.Type("CREATE TABLE t (n INTEGER);\r");
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  term.Type("INSERT INTO t (n)\r");
  ASSERT_TRUE(term.WaitForPrompt("...> "));
  term.Type("VALUES (7);\r");
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  // Ctrl-C abandons the line being typed, and the statement under way.
  term.Type("DELETE FROM t\r");
  ASSERT_TRUE(term.WaitForPrompt("...> "));
  term.Type("WHERE n = 7");
  ASSERT_TRUE(term.WaitFor("WHERE n = 7"));
  term.Type("\x03");
  ASSERT_TRUE(term.WaitForPrompt("kvb> ")) << term.Unseen();
  term.Type("SELECT n FROM t;\r");
  ASSERT_TRUE(term.WaitFor("(1 row)")) << term.Unseen();
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  // A line that names a password stays out of the history.
  term.Type("SELECT n FROM t PASSWORD 'titok9';\r");
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  term.Type("\x04");  // Ctrl-D: end of input
  term.ExitCode();
  EXPECT_EQ(EngineRows(Db(), "SELECT n FROM t"), std::vector<std::string>{"7"});
  const std::string path = dir_.file("state/kartova/kvbtool_history");
  const std::string history = ReadFileBytes(path);
  EXPECT_NE(history.find("VALUES"), std::string::npos) << history;
  EXPECT_EQ(history.find("WHERE"), std::string::npos) << history;
  EXPECT_EQ(history.find("titok9"), std::string::npos) << history;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(KvbtoolSql, CtrlCStopsARunningStatementAndTheShellGoesOn) {
  TerminalSession term({"sql", Db()}, dir_.file("state"));
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  term.Type("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1);\r");
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  // 512 rows, then a join of four copies: minutes unless stopped.
  for (int i = 0; i < 9; ++i) {
    term.Type("INSERT INTO t SELECT n + 1 FROM t;\r");
    ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  }
  term.Type("SELECT COUNT(*) FROM t a, t b, t c, t d;\r");
  ASSERT_TRUE(term.WaitFor("FROM t a, t b, t c, t d;"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  term.Type("\x03");
  ASSERT_TRUE(term.WaitFor("ECancelled: The operation was cancelled.")) << term.Unseen();
  ASSERT_TRUE(term.WaitForPrompt("kvb> ")) << term.Unseen();
  term.Type("SELECT COUNT(*) AS c FROM t;\r");
  ASSERT_TRUE(term.WaitFor("512")) << term.Unseen();
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  term.Type(".quit\r");
  // The stopped statement counts as a failed one.
  EXPECT_EQ(term.ExitCode(), 1);
}

TEST_F(KvbtoolSql, TerminalSessionWorksWhereNoHistoryCanBeKept) {
  WriteFileBytes(dir_.file("not_a_folder"), "");
  TerminalSession term({"sql", Db()}, dir_.file("not_a_folder"));
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  term.Type("CREATE TABLE kept (n INTEGER);\r");
  ASSERT_TRUE(term.WaitForPrompt("kvb> "));
  term.Type(".quit\r");
  EXPECT_EQ(term.ExitCode(), 0);
  EXPECT_TRUE(fs::exists(fs::path(Db()) / "kept.dat"));
}

}  // namespace
}  // namespace kivo::testing
