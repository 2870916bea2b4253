#include "tools/sql_shell.h"

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "components/database.h"
#include "components/kivo_query.h"
#include "components/kivo_table.h"
#include "console/text_files.h"
#include "engine/data_manager.h"
#include "platform/cancel.h"
#include "platform/locale.h"
#include "tools/line_input.h"
#include "tools/opened_database.h"
#include "tools/result_printer.h"
#include "tools/schema_text.h"
#include "tools/sql_statements.h"

namespace kivo::tools {

namespace {

// The name the shell's database component is known by in its session.
constexpr char kDatabaseAlias[] = "kvbtool_sql";
// How deep .read may nest, so that a file reading itself stops.
constexpr int kMaxReadDepth = 16;

constexpr char kHelpText[] =
    "Statements end with \";\" and may span lines. Commands:\n"
    "  .tables          the tables, sorted by name\n"
    "  .schema [TABLE]  CREATE TABLE and CREATE INDEX texts of TABLE, or of every table\n"
    "  .indexes TABLE   the indexes of TABLE with their fields\n"
    "  .read FILE       runs the statements and commands of FILE (UTF-8 or Windows-1250)\n"
    "  .help            this text\n"
    "  .quit, .exit     closes the database and ends the shell\n";

// The database the shell works on, connected for its lifetime.
class TShellDatabase {
 public:
  // Connects to `path` (a directory database or a container file) with the
  // UTF-8 `password`. Raises when the path does not exist (nothing is
  // created), when an encrypted container has no password, and the
  // engine's error when the database cannot be opened.
  TShellDatabase(const std::string& path, const std::string& password);
  ~TShellDatabase() {
    try {
      db_.Close();
    } catch (...) {
      // Only on the way out after another error, which is the one reported.
    }
  }
  TShellDatabase(const TShellDatabase&) = delete;
  TShellDatabase& operator=(const TShellDatabase&) = delete;

  // Closes the database, writing what is left to write. Raises.
  void Close() { db_.Close(); }
  // What data sets name as their database.
  const std::string& Name() const { return name_; }
  // The password of tables with one of their own, in the engine's code page.
  const std::string& TablePassword() const { return password_; }
  // The table names, in the engine's code page, sorted as the console sorts them.
  std::vector<std::string> TableNames();

 private:
  TKivoDatabase db_;
  std::string name_;
  std::string password_;
};

TShellDatabase::TShellDatabase(const std::string& path, const std::string& password)
    : password_(ToEngineText(password)) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    throw std::runtime_error("cannot open database \"" + path + "\": " + std::strerror(error));
  }
  const std::string full = std::filesystem::absolute(path).lexically_normal().string();
  if (S_ISDIR(st.st_mode)) {
    // A name with a "/" names a directory database.
    name_ = full;
    db_.SetDatabaseName(name_);
  } else {
    name_ = kDatabaseAlias;
    db_.SetDatabaseName(name_);
    db_.SetDatabaseFileName(full);
    bool encrypted = false;
    try {
      encrypted = db_.Encrypted();
    } catch (const std::exception&) {
      // A header that cannot be read is no encrypted container; the
      // connect below says what is wrong with it.
    }
    if (encrypted && password.empty())
      throw std::runtime_error("the database \"" + path +
                               "\" is encrypted: give its password with --password P or in " +
                               kPasswordVariable);
    db_.SetPassword(password_);
  }
  db_.SetConnected(true);
}

std::vector<std::string> TShellDatabase::TableNames() {
  std::vector<std::string> names;
  db_.GetTableNames(names);
  for (std::string& name : names)
    if (name.size() > 4 && AnsiSameText(std::string_view(name).substr(name.size() - 4), ".dat"))
      name.resize(name.size() - 4);
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return AnsiCompareText(a, b) < 0;
  });
  return names;
}

// A line of input as UTF-8: kept when it is valid UTF-8, else read as
// Windows-1250 (a file in the engine's code page piped in).
std::string InputLineToUtf8(const std::string& line) { return kartova::MessageToUtf8(line); }

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A dot command's argument: the rest of the line, its quotes removed.
std::string Argument(const std::string& rest) {
  std::string arg = Trim(rest);
  if (arg.size() >= 2 && (arg.front() == '"' || arg.front() == '\'') && arg.back() == arg.front())
    arg = arg.substr(1, arg.size() - 2);
  return arg;
}

volatile std::sig_atomic_t g_statement_signal = 0;

extern "C" void StopStatement(int signal) {
  g_statement_signal = signal;
  RequestCancel();
}

// SIGINT and SIGTERM while a statement runs: the first asks the statement
// to stop between two rows (platform/cancel.h) and takes the handler away
// (SA_RESETHAND), so that a second one ends the program at once.
class TStatementSignals {
 public:
  TStatementSignals() {
    ClearCancel();
    g_statement_signal = 0;
    struct sigaction stop = {};
    stop.sa_handler = StopStatement;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &stop, &old_interrupt_);
    sigaction(SIGTERM, &stop, &old_terminate_);
  }
  ~TStatementSignals() {
    sigaction(SIGINT, &old_interrupt_, nullptr);
    sigaction(SIGTERM, &old_terminate_, nullptr);
    ClearCancel();
  }
  TStatementSignals(const TStatementSignals&) = delete;
  TStatementSignals& operator=(const TStatementSignals&) = delete;

  int Received() const { return g_statement_signal; }

 private:
  struct sigaction old_interrupt_ = {};
  struct sigaction old_terminate_ = {};
};

class TSqlShell {
 public:
  TSqlShell(TToolContext& context, TShellDatabase& db, bool stopAtError)
      : context_(context), db_(db), stop_at_error_(stopAtError) {}

  // At a terminal, Ctrl-C stops the running statement and the shell waits
  // for the next line; elsewhere a stopped statement ends the shell.
  void SetInteractive(bool value) { interactive_ = value; }

  // Runs the lines of `input` until its end or .quit.
  void Run(TLineInput& input);
  bool Failed() const { return failed_; }

 private:
  // Runs one statement (UTF-8); reports its error.
  void RunStatement(const std::string& utf8);
  void RunRowStatement(TKivoQuery& query);
  // A line that starts with "."; reports its error.
  void RunCommand(const std::string& line);
  void ListTables();
  void ShowSchema(const std::string& table);
  void ShowIndexes(const std::string& table);
  void ReadFile(const std::string& path);
  // The table named `typed` (UTF-8) as the database spells it; raises
  // when there is none.
  std::string FindTable(const std::string& typed);
  // Opens `table` read-only and reads its definitions.
  void ReadDefinitions(const std::string& table, TFieldDefs& fields, TIndexDefs& all,
                       TIndexDefs& user);
  void ReportError(const std::string& line);

  TToolContext& context_;
  TShellDatabase& db_;
  const bool stop_at_error_;
  bool failed_ = false;
  bool quit_ = false;
  bool interactive_ = false;
  // A statement was stopped at the terminal: what is left of the line and
  // of the files being read is dropped, back to the prompt.
  bool abandon_ = false;
  int read_depth_ = 0;
};

// A failure of a shell command, reported as "Error: " and its message.
class ECommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void TSqlShell::Run(TLineInput& input) {
  TStatementBuffer buffer;
  std::string line;
  while (!quit_) {
    if (abandon_) {
      if (read_depth_ > 0) return;
      abandon_ = false;
      buffer.Clear();
    }
    const bool continuation = buffer.Pending() != TPendingText::kNothing;
    context_.out.flush();
    const TReadResult read = input.ReadLine(continuation, line);
    if (read == TReadResult::kEnd) break;
    if (read == TReadResult::kInterrupted) {
      buffer.Clear();
      continue;
    }
    line = InputLineToUtf8(line);
    if (!continuation && Trim(line).rfind('.', 0) == 0) {
      RunCommand(Trim(line));
      continue;
    }
    buffer.AddLine(line);
    while (!quit_ && !abandon_) {
      const std::optional<std::string> statement = buffer.NextStatement();
      if (!statement) break;
      RunStatement(*statement);
    }
  }
  // The input ended in the middle of a statement: it runs as it stands, as
  // the engine would run a script's last statement without its ";".
  if (!quit_ && !abandon_)
    if (const std::optional<std::string> rest = buffer.TakeRest()) RunStatement(*rest);
  context_.out.flush();
}

void TSqlShell::RunStatement(const std::string& utf8) {
  // The engine keeps text in Windows-1250: a character it lacks would
  // become "?" in the data, so the statement does not run.
  const std::vector<std::string> lost = kartova::CharactersNotInCp1250(utf8);
  if (!lost.empty()) {
    ReportError("Error: the statement has characters the database cannot store (Windows-1250): " +
                kartova::DescribeCharacters(lost));
    return;
  }
  const std::string ansi = kartova::EditorTextToAnsi(utf8);
  TStatementSignals signals;
  try {
    TKivoQuery query;
    query.SetDatabaseName(db_.Name());
    query.SetSQLText(ansi);
    if (IsRowStatement(ansi)) {
      RunRowStatement(query);
    } else {
      query.ExecSQL();
      const std::int32_t rows = query.RowsAffected();
      if (rows >= 0 && !context_.csv)
        context_.out << rows << (rows == 1 ? " row changed\n" : " rows changed\n");
    }
    context_.out.flush();
  } catch (const ECancelled& e) {
    ReportError(kartova::ErrorReportLine(e));
    if (interactive_ && signals.Received() != SIGTERM)
      abandon_ = true;
    else
      quit_ = true;
  } catch (const std::exception& e) {
    ReportError(kartova::ErrorReportLine(e));
  }
}

void TSqlShell::RunRowStatement(TKivoQuery& query) {
  query.Open();
  if (context_.csv)
    WriteCsvRows(query, context_.out);
  else
    WriteAlignedRows(query, context_.out);
  query.Close();
}

void TSqlShell::RunCommand(const std::string& line) {
  const std::size_t space = line.find_first_of(" \t");
  const std::string name = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : Argument(line.substr(space));
  try {
    const auto noArgument = [&] {
      if (!arg.empty()) throw ECommandError(name + " takes no argument");
    };
    const auto needArgument = [&](const char* what) {
      if (arg.empty()) throw ECommandError("usage: " + name + " " + what);
    };
    if (name == ".quit" || name == ".exit") {
      noArgument();
      quit_ = true;
    } else if (name == ".help") {
      noArgument();
      context_.out << kHelpText;
    } else if (name == ".tables") {
      noArgument();
      ListTables();
    } else if (name == ".schema") {
      ShowSchema(arg);
    } else if (name == ".indexes") {
      needArgument("TABLE");
      ShowIndexes(arg);
    } else if (name == ".read") {
      needArgument("FILE");
      ReadFile(arg);
    } else {
      throw ECommandError("unknown command \"" + name + "\"; .help lists the commands");
    }
    context_.out.flush();
  } catch (const ECommandError& e) {
    ReportError(std::string("Error: ") + e.what());
  } catch (const std::exception& e) {
    ReportError(kartova::ErrorReportLine(e));
  }
}

void TSqlShell::ListTables() {
  for (const std::string& name : db_.TableNames()) context_.out << Cp1250ToUtf8(name) << "\n";
}

std::string TSqlShell::FindTable(const std::string& typed) {
  const std::string wanted = Utf8ToCp1250(typed);
  for (const std::string& name : db_.TableNames())
    if (AnsiSameText(name, wanted)) return name;
  throw ECommandError("no table \"" + typed + "\"");
}

void TSqlShell::ReadDefinitions(const std::string& table, TFieldDefs& fields, TIndexDefs& all,
                                TIndexDefs& user) {
  TKivoTable t;
  t.SetDatabaseName(db_.Name());
  t.SetTableName(table);
  t.SetPassword(db_.TablePassword());
  t.SetReadOnly(true);
  t.Open();
  fields = t.FieldDefs();
  t.DataManager()->GetIndexDefs(all, &user);
  t.Close();
}

void TSqlShell::ShowSchema(const std::string& table) {
  const std::vector<std::string> tables =
      table.empty() ? db_.TableNames() : std::vector<std::string>{FindTable(table)};
  for (const std::string& name : tables) {
    TFieldDefs fields;
    TIndexDefs all;
    TIndexDefs user;
    ReadDefinitions(name, fields, all, user);
    context_.out << Cp1250ToUtf8(CreateTableText(name, fields, user));
  }
}

void TSqlShell::ShowIndexes(const std::string& table) {
  TFieldDefs fields;
  TIndexDefs all;
  TIndexDefs user;
  ReadDefinitions(FindTable(table), fields, all, user);
  context_.out << Cp1250ToUtf8(IndexListText(all, user));
}

void TSqlShell::ReadFile(const std::string& path) {
  if (read_depth_ >= kMaxReadDepth)
    throw ECommandError(".read nested more than " + std::to_string(kMaxReadDepth) +
                        " deep (does a file read itself?)");
  // Decoded as the console decodes script files; raises EInOutError when
  // the file cannot be read.
  std::istringstream text(kartova::LoadScriptFile(path));
  const std::unique_ptr<TLineInput> input = MakePlainInput(text);
  ++read_depth_;
  try {
    Run(*input);
  } catch (...) {
    --read_depth_;
    throw;
  }
  --read_depth_;
}

void TSqlShell::ReportError(const std::string& line) {
  failed_ = true;
  if (stop_at_error_) quit_ = true;
  context_.out.flush();
  context_.err << line << "\n";
  context_.err.flush();
}

}  // namespace

int RunSql(TToolContext& context, const std::vector<std::string>& operands) {
  TShellDatabase db(operands[0], context.password);
  const bool oneShot = operands.size() > 1;
  TSqlShell shell(context, db, oneShot);
  if (oneShot) {
    std::istringstream text(operands[1]);
    shell.Run(*MakePlainInput(text));
  } else if (::isatty(STDIN_FILENO)) {
    context.out << "kvbtool sql on \"" << operands[0]
                << "\": end statements with \";\", .help lists the commands\n";
    shell.SetInteractive(true);
    shell.Run(*MakeTerminalInput(HistoryFilePath()));
  } else {
    shell.Run(*MakePlainInput(std::cin));
  }
  db.Close();
  context.out.flush();
  if (!context.out) throw std::runtime_error("cannot write to standard output");
  return shell.Failed() ? kExitFailure : kExitOk;
}

}  // namespace kivo::tools
