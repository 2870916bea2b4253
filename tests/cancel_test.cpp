// Stopping an unattended run: SIGINT or SIGTERM sent to `kartova DB
// script.sql -B` (or to an export) while a statement runs stops it between
// two rows. The run exits with 1, says why, and leaves a database that
// kvbtool check finds sound and the next run uses as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"
#include "tests/process_runner.h"
#include "tests/program_run.h"
#include "tests/writer_process.h"

#ifndef KVBTOOL_BIN
#error "KVBTOOL_BIN must name the kvbtool program"
#endif

namespace kivo {
namespace {

using testing::TempDir;

// Rows of t: the cross join of three copies runs for minutes unless stopped.
constexpr int kRows = 400;

class UnattendedStop : public ::testing::TestWithParam<bool> {
 protected:
  bool Container() const { return GetParam(); }
  // The console opens a container named on its command line, or the table
  // files of its working folder when the name is empty.
  std::string Database() const { return Container() ? dir_.file("db.kvb") : ""; }
  std::string WorkingDir() const { return Container() ? dir_.path() : dir_.file("tables"); }
  std::string CheckedPath() const { return Container() ? dir_.file("db.kvb") : WorkingDir(); }

  void SetUp() override { std::filesystem::create_directories(dir_.file("tables")); }

  std::unique_ptr<TProgramRun> Start(const std::string& sql, std::vector<std::string> extra = {}) {
    testing::WriteFileBytes(dir_.file("script.sql"), sql);
    std::vector<std::string> args = {Database(), dir_.file("script.sql")};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<TProgramRun>(args, WorkingDir(), dir_.path(), dir_.file("run.txt"));
  }
  int RunToEnd(const std::string& sql) { return Start(sql, {"-B"})->Wait(); }

  void MakeTables() {
    std::string sql = "CREATE TABLE t (n INTEGER);\nCREATE TABLE u (n INTEGER);\n";
    for (int i = 1; i <= kRows; ++i) sql += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    ASSERT_EQ(RunToEnd(sql), 0) << Output();
  }

  // Signals a run of `sql` once it is well inside its long statement, and
  // waits for its end: the exit status.
  int StopWith(int signal, const std::string& sql, std::vector<std::string> extra) {
    std::unique_ptr<TProgramRun> run = Start(sql, std::move(extra));
    std::this_thread::sleep_for(std::chrono::milliseconds(testing::kSanitizedBuild ? 4000 : 1500));
    EXPECT_EQ(run->Poll(), -1) << "the statement ended before the signal: " << Output();
    run->Signal(signal);
    const auto sent = std::chrono::steady_clock::now();
    // A run that does not stop is ended by the program run's own kill.
    for (;;) {
      const int status = run->Poll();
      if (status >= 0) return status;
      if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(60)) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string Output() const { return testing::ReadFileBytes(dir_.file("run.txt")); }

  void ExpectSound() {
    testing::ProcessOptions options;
    options.env["KARTOVA_PASSWORD"] = std::nullopt;
    const testing::ProcessResult check =
        testing::RunProcess(KVBTOOL_BIN, {"check", CheckedPath()}, options);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "ok\n");
  }

  TempDir dir_;
};

TEST_P(UnattendedStop, SigintStopsABatchRunBetweenRowsAndTheDatabaseStaysSound) {
  MakeTables();
  const int status =
      StopWith(SIGINT, "INSERT INTO u SELECT a.n FROM t a, t b, t c WHERE b.n > 0", {"-B"});
  ASSERT_EQ(status, 1) << Output();
  const std::string output = Output();
  EXPECT_NE(output.find("ECancelled: The operation was cancelled."), std::string::npos) << output;
  EXPECT_NE(output.find("kartova: stopped by SIGINT"), std::string::npos) << output;
  ExpectSound();

  // Every row the statement wrote before it stopped is whole, and the
  // database takes the next run as usual.
  ASSERT_EQ(RunToEnd("DELETE FROM u WHERE n >= 1 AND n <= " + std::to_string(kRows)), 0)
      << Output();
  ASSERT_EQ(RunToEnd("INSERT INTO u VALUES (0)"), 0) << Output();
  const std::string exported = dir_.file("u.csv");
  testing::WriteFileBytes(dir_.file("script.sql"), "SELECT COUNT(*) FROM u");
  ASSERT_EQ(TProgramRun({Database(), dir_.file("script.sql"), "-E", exported}, WorkingDir(),
                        dir_.path(), dir_.file("run.txt"))
                .Wait(),
            0)
      << Output();
  // Only the row added after the cleanup is left: no row was half written.
  EXPECT_EQ(testing::ReadFileBytes(exported), "1\r\n");
  ExpectSound();
}

TEST_P(UnattendedStop, SigtermStopsAnExportAndTheReasonGoesToTheOutputFile) {
  MakeTables();
  const std::string report = dir_.file("report.txt");
  const int status = StopWith(SIGTERM, "SELECT a.n, b.n, c.n FROM t a, t b, t c",
                              {"-E", dir_.file("out.csv"), "-O", report});
  ASSERT_EQ(status, 1) << Output();
  EXPECT_EQ(testing::ReadFileBytes(report), "ECancelled: The operation was cancelled.\r\n");
  EXPECT_NE(Output().find("kartova: stopped by SIGTERM"), std::string::npos) << Output();
  ExpectSound();
}

TEST_P(UnattendedStop, SigintStopsAStatementOfTheTerminalShellRunOnce) {
  MakeTables();
  const std::string db = Container() ? Database() : WorkingDir();
  TProgramRun run(
      {"sql", db, "INSERT INTO u SELECT a.n FROM t a, t b, t c; INSERT INTO u VALUES (-7)"},
      dir_.path(), dir_.path(), dir_.file("run.txt"), KVBTOOL_BIN);
  std::this_thread::sleep_for(std::chrono::milliseconds(testing::kSanitizedBuild ? 4000 : 1500));
  ASSERT_EQ(run.Poll(), -1) << Output();
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(Output(), "ECancelled: The operation was cancelled.\n");
  ExpectSound();
  // The statement after the stopped one never ran.
  testing::WriteFileBytes(dir_.file("script.sql"), "SELECT COUNT(*) FROM u WHERE n = -7");
  ASSERT_EQ(TProgramRun({Database(), dir_.file("script.sql"), "-E", dir_.file("n.csv")},
                        WorkingDir(), dir_.path(), dir_.file("run.txt"))
                .Wait(),
            0)
      << Output();
  EXPECT_EQ(testing::ReadFileBytes(dir_.file("n.csv")), "0\r\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, UnattendedStop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Container" : "Directory";
                         });

}  // namespace
}  // namespace kivo
