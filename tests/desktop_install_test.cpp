// The programs as a packager and a desktop user meet them: what
// `cmake --install` puts under a prefix, the desktop entry and the MIME type
// checked by the desktop's own tools and matched against real databases, a
// database opened the way a double click opens it, --version, and the
// manual pages held against the programs' --help.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "testing/test_support.h"
#include "tests/process_runner.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kMimeType[] = "application/x-kartova-database";

// The program `name` on PATH, or "" when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs a tool the desktop packages install (scripts/install-deps.sh).
ProcessResult RunTool(const std::string& name, const std::vector<std::string>& args,
                      const ProcessOptions& options = {}) {
  const std::string tool = FindOnPath(name);
  if (tool.empty()) ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh)";
  return tool.empty() ? ProcessResult{} : RunProcess(tool, args, options);
}

// The options and, for kvbtool, the commands a --help text names: words
// "-X" and "--xxx", and the first word of each line of its "Commands:" list.
std::set<std::string> WordsOfHelp(const std::string& help) {
  std::set<std::string> words;
  static const std::regex option(R"((?:^|[\s\[(,|"])(--?[A-Za-z][A-Za-z0-9-]*))");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
    words.insert((*it)[1]);
  const std::size_t commands = help.find("\nCommands:\n");
  if (commands != std::string::npos) {
    std::istringstream lines(help.substr(commands + 11));
    static const std::regex command(R"(^  ([a-z][a-z-]*) )");
    std::smatch m;
    for (std::string line; std::getline(lines, line) && !line.empty();)
      if (std::regex_search(line, m, command)) words.insert(m[1]);
  }
  return words;
}

// The text of a roff page with fonts changes dropped and escaped dashes and
// quotes made plain, as a reader sees the words.
std::string PlainRoff(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\\(dq)"), "\"");
  return text;
}

// Whether `word` stands in `text` as a word of its own (not inside a longer
// option such as --password-file for --password).
bool HasWord(const std::string& text, const std::string& word) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !part(text[at - 1])) && (after == text.size() || !part(text[after])))
      return true;
  }
  return false;
}

// A fixture with one install of the build under a fresh prefix.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult r =
        RunProcess(CMAKE_COMMAND_BIN,
                   {"--install", BUILD_DIR, "--prefix", prefix_.path(), "--strip"}, Options());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // Options for a program run in the work directory, with the settings
  // folder inside it and no display.
  ProcessOptions Options() const {
    ProcessOptions options;
    options.working_dir = work_.path();
    options.env["HOME"] = work_.path();
    options.env["XDG_CONFIG_HOME"] = work_.file("config");
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["QT_QPA_PLATFORM"] = std::nullopt;
    options.env["KARTOVA_PASSWORD"] = std::nullopt;
    options.timeout_seconds = 120;
    return options;
  }
  std::string InPrefix(const std::string& relative) const { return prefix_.file(relative); }

  // The key=value lines of the installed desktop entry.
  std::map<std::string, std::string> DesktopKeys() const {
    std::map<std::string, std::string> keys;
    std::istringstream lines(ReadFileBytes(InPrefix("share/applications/kartova.desktop")));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
  }

  // A database made by the installed kartova: `script` run as a batch.
  void MakeDatabase(const std::string& path, const std::string& script,
                    std::map<std::string, std::string> env = {}) {
    WriteFileBytes(work_.file("make.sql"), script);
    ProcessOptions options = Options();
    for (const auto& [name, value] : env) options.env[name] = value;
    ProcessResult r = RunProcess(InPrefix("bin/kartova"), {path, "make.sql", "-B"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // The content type the desktop's file manager sees, through GIO and the
  // MIME database under the prefix only.
  std::string ContentType(const std::string& file) {
    ProcessOptions options = Options();
    options.env["XDG_DATA_HOME"] = InPrefix("share");
    options.env["XDG_DATA_DIRS"] = InPrefix("share");
    options.env["GIO_USE_VFS"] = "local";
    ProcessResult r = RunTool("gio", {"info", "-a", "standard::content-type", file}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    return std::regex_search(r.out, m, std::regex(R"(standard::content-type: (\S+))")) ? m[1].str()
                                                                                       : "";
  }

  TempDir prefix_;
  TempDir work_;
};

TEST_F(Installed, PutsTheProgramsDesktopFilesAndManPagesThereAndNothingElse) {
  std::set<std::string> expected = {
      "bin/kartova",
      "bin/kvbtool",
      "share/applications/kartova.desktop",
      "share/mime/packages/kartova.xml",
      "share/icons/hicolor/scalable/apps/kartova.svg",
      "share/icons/hicolor/scalable/mimetypes/application-x-kartova-database.svg",
      "share/man/man1/kartova.1",
      "share/man/man1/kvbtool.1",
  };
  if (KARTOVA_GUI_BUILT) expected.insert("bin/kartova-window");
  std::set<std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(prefix_.path()))
    if (!e.is_directory()) found.insert(fs::relative(e.path(), prefix_.path()).string());
  EXPECT_EQ(found, expected);

  const std::map<std::string, std::string> sources = {
      {"share/applications/kartova.desktop", "data/kartova.desktop"},
      {"share/mime/packages/kartova.xml", "data/kartova.xml"},
      {"share/icons/hicolor/scalable/apps/kartova.svg", "data/kartova.svg"},
      {"share/icons/hicolor/scalable/mimetypes/application-x-kartova-database.svg",
       "data/application-x-kartova-database.svg"},
      {"share/man/man1/kartova.1", "docs/man/kartova.1"},
      {"share/man/man1/kvbtool.1", "docs/man/kvbtool.1"},
  };
  for (const std::string& file : found) {
    struct stat st {};
    ASSERT_EQ(::stat(InPrefix(file).c_str(), &st), 0) << file;
    const bool executable = (st.st_mode & 0111) == 0111;
    EXPECT_EQ(executable, file.rfind("bin/", 0) == 0) << file;
    if (sources.count(file) != 0) {
      EXPECT_EQ(ReadFileBytes(InPrefix(file)),
                ReadFileBytes(std::string(SOURCE_DIR) + "/" + sources.at(file)))
          << file;
    }
  }
  // The installed programs run from there: kvbtool reads a database the
  // installed kartova made.
  MakeDatabase(work_.file("a.kvb"), "CREATE TABLE t (n INTEGER)");
  ProcessResult check = RunProcess(InPrefix("bin/kvbtool"), {"check", "a.kvb"}, Options());
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
}

TEST_F(Installed, DesktopEntryIsValidAndNamesTheProgramTypeAndIcon) {
  const std::string entry = InPrefix("share/applications/kartova.desktop");
  ProcessResult valid = RunTool("desktop-file-validate", {entry});
  EXPECT_EQ(valid.exit_code, 0);
  EXPECT_EQ(valid.out + valid.err, "");

  std::map<std::string, std::string> keys = DesktopKeys();
  EXPECT_EQ(keys["Name"], KARTOVA_PRODUCT_NAME);
  EXPECT_EQ(keys["Exec"], "kartova %f");
  EXPECT_TRUE(fs::exists(InPrefix("bin/" + keys["TryExec"]))) << keys["TryExec"];
  EXPECT_EQ(keys["Terminal"], "false");
  EXPECT_EQ(keys["Categories"], "Development;Database;");
  EXPECT_EQ(keys["MimeType"], std::string(kMimeType) + ";");
  EXPECT_NE(ReadFileBytes(InPrefix("share/mime/packages/kartova.xml"))
                .find("<mime-type type=\"" + std::string(kMimeType) + "\">"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(InPrefix("share/icons/hicolor/scalable/apps/" + keys["Icon"] + ".svg")))
      << keys["Icon"];
}

// A launcher expands the entry's %f to the file's path as one parameter, so
// a path with spaces must reach the console whole: the database opens, its
// table is there, and it becomes the most recent database.
TEST_F(Installed, DoubleClickedDatabaseWithSpacesInItsPathOpensInTheWindow) {
  if (!KARTOVA_GUI_BUILT) GTEST_SKIP() << "built without the window (KARTOVA_GUI=OFF)";
  fs::create_directories(work_.file("my files"));
  const std::string db = work_.file("my files/shop db.kvb");
  MakeDatabase(db, "CREATE TABLE items (n INTEGER); INSERT INTO items VALUES (7)");
  fs::remove_all(work_.file("config"));

  std::vector<std::string> args = {"--screenshot", work_.file("shot.png"), "--table", "items"};
  std::istringstream exec_words(DesktopKeys()["Exec"]);
  std::string program;
  exec_words >> program;
  for (std::string word; exec_words >> word;) args.push_back(word == "%f" ? db : word);
  ProcessOptions options = Options();
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  ProcessResult r = RunProcess(InPrefix("bin/" + program), args, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(fs::file_size(work_.file("shot.png")), 0u);
  EXPECT_NE(ReadFileBytes(work_.file("config/krtcon/recent.ini")).find("File0=" + db + "\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(work_.file("my"))) << "the path was split at its space";
}

TEST_F(Installed, MimeTypeIsAcceptedAndItsMagicMatchesRealDatabasesOnly) {
  ProcessOptions options = Options();
  options.env["XDG_DATA_DIRS"] = InPrefix("share");
  ProcessResult update = RunTool("update-mime-database", {InPrefix("share/mime")}, options);
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(update.err, "");
  EXPECT_NE(
      ReadFileBytes(InPrefix("share/mime/globs2")).find(":" + std::string(kMimeType) + ":*.kvb\n"),
      std::string::npos);

  // Every match the type declares, as (offset, bytes).
  const std::string xml = ReadFileBytes(InPrefix("share/mime/packages/kartova.xml"));
  std::vector<std::pair<std::size_t, std::string>> matches;
  static const std::regex match_element(
      R"re(<match type="string" offset="(\d+)" value="([^"]+)")re");
  for (std::sregex_iterator it(xml.begin(), xml.end(), match_element), end; it != end; ++it)
    matches.emplace_back(std::stoul((*it)[1]), (*it)[2]);
  ASSERT_FALSE(matches.empty()) << xml;

  MakeDatabase(work_.file("plain.kvb"), "CREATE TABLE t (n INTEGER)");
  MakeDatabase(work_.file("secret.kvb"), "CREATE TABLE t (n INTEGER)",
               {{"KARTOVA_PASSWORD", "open sesame"}});
  for (const char* name : {"plain.kvb", "secret.kvb"}) {
    const std::string bytes = ReadFileBytes(work_.file(name));
    for (const auto& [offset, value] : matches)
      EXPECT_EQ(bytes.substr(offset, value.size()), value) << name << " at " << offset;
    // Without its name the file is known by its content alone.
    WriteFileBytes(work_.file("nameless"), bytes);
    EXPECT_EQ(ContentType(work_.file("nameless")), kMimeType) << name;
  }
  // A file that differs in any of the declared bytes is something else.
  const std::string good = ReadFileBytes(work_.file("plain.kvb"));
  for (const auto& [offset, value] : matches) {
    std::string bad = good;
    bad[offset] = static_cast<char>(bad[offset] ^ 0x20);
    WriteFileBytes(work_.file("other"), bad);
    EXPECT_NE(ContentType(work_.file("other")), kMimeType) << "byte " << offset << " changed";
  }
}

class Programs : public ::testing::Test {
 protected:
  // Runs `program` in the work directory with no display to reach: a run
  // that touched the window toolkit would fail.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.working_dir = work_.path();
    options.env["HOME"] = work_.path();
    options.env["XDG_CONFIG_HOME"] = work_.file("config");
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    return RunProcess(program, args, options);
  }

  TempDir work_;
};

TEST_F(Programs, VersionIsOneLineWithTheProjectVersionAndTouchesNothingElse) {
  EXPECT_EQ(std::string(KARTOVA_VERSION).rfind(std::string(PROJECT_VERSION_TEXT) + ".", 0), 0u)
      << KARTOVA_VERSION;
  std::vector<std::pair<std::string, std::string>> programs = {{"kartova", KARTOVA_BIN},
                                                               {"kvbtool", KVBTOOL_BIN}};
#if KARTOVA_GUI_BUILT
  programs.emplace_back("kartova", KARTOVA_WINDOW_BIN);
#endif
  for (const auto& [name, binary] : programs) {
    ProcessResult r = Run(binary, {"--version"});
    EXPECT_EQ(r.exit_code, 0) << binary << ": " << r.err;
    EXPECT_EQ(r.err, "") << binary;
    EXPECT_EQ(r.out, name + " (" + KARTOVA_PRODUCT_NAME + ") " + KARTOVA_VERSION + "\n") << binary;
  }
  // kvbtool takes options anywhere, --version too; a value is not an option.
  EXPECT_EQ(Run(KVBTOOL_BIN, {"info", "--version"}).out, Run(KVBTOOL_BIN, {"--version"}).out);
  EXPECT_EQ(Run(KVBTOOL_BIN, {"--password", "--version"}).exit_code, 2);
  // No database was made and no recent list written.
  EXPECT_TRUE(fs::is_empty(work_.path()));

  // kartova reads --version as the first parameter only; further on it is
  // an unknown option word, ignored like any other.
  WriteFileBytes(work_.file("s.sql"), "CREATE TABLE t (n INTEGER)");
  ProcessResult batch = Run(KARTOVA_BIN, {"db.kvb", "s.sql", "-B", "--version"});
  EXPECT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_EQ(batch.out, "");
  EXPECT_TRUE(fs::exists(work_.file("db.kvb")));
}

TEST_F(Programs, ManPagesNameEveryOptionAndCommandTheHelpPrints) {
  const std::vector<std::pair<std::string, std::string>> pages = {{KARTOVA_BIN, "kartova.1"},
                                                                  {KVBTOOL_BIN, "kvbtool.1"}};
  for (const auto& [binary, page] : pages) {
    ProcessResult help = Run(binary, {"--help"});
    ASSERT_EQ(help.exit_code, 0) << binary << ": " << help.err;
    const std::set<std::string> words = WordsOfHelp(help.out);
    EXPECT_EQ(words.count("--help") + words.count("--version"), 2u) << help.out;
    const std::string text =
        PlainRoff(ReadFileBytes(std::string(SOURCE_DIR) + "/docs/man/" + page));
    for (const std::string& word : words)
      EXPECT_TRUE(HasWord(text, word)) << page << " does not mention " << word;
  }
}

TEST_F(Programs, ManPagesRenderWithoutWarnings) {
  const std::string groff = FindOnPath("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  for (const char* page : {"kartova.1", "kvbtool.1"}) {
    ProcessResult r = RunProcess(
        groff, {"-man", "-Tutf8", "-ww", "-z", std::string(SOURCE_DIR) + "/docs/man/" + page}, {});
    EXPECT_EQ(r.exit_code, 0) << page;
    EXPECT_EQ(r.err, "") << page;
  }
}

}  // namespace
}  // namespace kivo::testing
