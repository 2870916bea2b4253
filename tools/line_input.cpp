#include "tools/line_input.h"

#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>

namespace kivo::tools {

namespace {

// Lines kept in the history.
constexpr int kHistorySize = 1000;

class TPlainInput : public TLineInput {
 public:
  explicit TPlainInput(std::istream& in) : in_(in) {}

  TReadResult ReadLine(bool /*continuation*/, std::string& line) override {
    if (!std::getline(in_, line)) return TReadResult::kEnd;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return TReadResult::kLine;
  }

 private:
  std::istream& in_;
};

// Set by the signal handlers, which run only while a line is being read.
volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_resized = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }
extern "C" void OnResize(int) { g_resized = 1; }

// Handlers for SIGINT and SIGWINCH for as long as it lives, then the
// previous ones again: a statement that runs after the line was read has
// SIGINT's default action (ending the program, which the engine's files
// survive) until cancelling a statement is possible. SIGINT stays blocked
// except while ReadCharacter waits for a key, so that a Ctrl-C that comes
// while the editor is busy is taken at the next wait instead of being lost.
class TReadSignals {
 public:
  TReadSignals() {
    struct sigaction interrupt = {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, &old_interrupt_);
    struct sigaction resize = {};
    resize.sa_handler = OnResize;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, &old_resize_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &old_mask_);
    g_interrupted = 0;
  }
  ~TReadSignals() {
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGINT, &old_interrupt_, nullptr);
    sigaction(SIGWINCH, &old_resize_, nullptr);
  }
  TReadSignals(const TReadSignals&) = delete;
  TReadSignals& operator=(const TReadSignals&) = delete;

 private:
  struct sigaction old_interrupt_ = {};
  struct sigaction old_resize_ = {};
  sigset_t old_mask_ = {};
};

// Waits for standard input to be readable with SIGINT let through; false
// when a Ctrl-C came first.
bool WaitForKey() {
  sigset_t open;
  sigprocmask(SIG_SETMASK, nullptr, &open);
  sigdelset(&open, SIGINT);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    if (g_interrupted) return false;
    const int ready = ppoll(&input, 1, nullptr, &open);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // the read says what it is
  }
}

// The line editor's way of reading one character: the bytes of one
// multibyte character of the locale (an invalid byte stands for itself).
// Returns 1 with a character, 0 at the end of input, -1 after Ctrl-C,
// which ends the line being edited.
int ReadCharacter(EditLine* /*editor*/, wchar_t* character) {
  std::mbstate_t state{};
  for (;;) {
    if (!WaitForKey()) return -1;
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    wchar_t wide = 0;
    const std::size_t used = std::mbrtowc(&wide, &byte, 1, &state);
    if (used == static_cast<std::size_t>(-2)) continue;  // more bytes to come
    *character = used == static_cast<std::size_t>(-1)
                     ? static_cast<wchar_t>(static_cast<unsigned char>(byte))
                     : wide;
    return 1;
  }
}

class TTerminalInput : public TLineInput {
 public:
  explicit TTerminalInput(std::string historyFile) : history_file_(std::move(historyFile)) {
    // libedit reads multibyte characters by the locale's character type.
    std::setlocale(LC_CTYPE, "");
    history_ = history_init();
    HistEvent event;
    history(history_, &event, H_SETSIZE, kHistorySize);
    history(history_, &event, H_SETUNIQUE, 1);
    if (!history_file_.empty()) history(history_, &event, H_LOAD, history_file_.c_str());
    editor_ = el_init("kvbtool", stdin, stdout, stderr);
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &TTerminalInput::Prompt);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_HIST, history, history_);
    el_set(editor_, EL_GETCFN, &ReadCharacter);
    el_source(editor_, nullptr);  // the user's ~/.editrc, when there is one
  }
  ~TTerminalInput() override {
    el_end(editor_);
    history_end(history_);
  }
  TTerminalInput(const TTerminalInput&) = delete;
  TTerminalInput& operator=(const TTerminalInput&) = delete;

  TReadResult ReadLine(bool continuation, std::string& line) override {
    prompt_ = continuation ? "...> " : "kvb> ";
    int count = 0;
    const char* got = nullptr;
    {
      const TReadSignals signals;
      if (g_resized) {
        g_resized = 0;
        el_resize(editor_);
      }
      got = el_gets(editor_, &count);
    }
    if (g_interrupted) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return TReadResult::kInterrupted;
    }
    if (got == nullptr || count <= 0) {
      // The next output starts on a line of its own.
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return TReadResult::kEnd;
    }
    line.assign(got, static_cast<std::size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    Remember(line);
    return TReadResult::kLine;
  }

 private:
  static const char* Prompt(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<TTerminalInput*>(self)->prompt_;
  }

  // Adds the line to the history and saves it at once, so that a session
  // ended by a signal keeps its lines; a failed save is not reported. A
  // line that names a password is never kept: the file would hold it in
  // clear. The file is readable by its owner only.
  void Remember(const std::string& line) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    if (NamesAPassword(line)) return;
    HistEvent event;
    history(history_, &event, H_ENTER, line.c_str());
    if (history_file_.empty()) return;
    const mode_t old_mask = ::umask(077);
    history(history_, &event, H_SAVE, history_file_.c_str());
    ::umask(old_mask);
    ::chmod(history_file_.c_str(), 0600);
  }

  static bool NamesAPassword(const std::string& line) {
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("PASSWORD") != std::string::npos;
  }

  std::string history_file_;
  History* history_ = nullptr;
  EditLine* editor_ = nullptr;
  const char* prompt_ = "kvb> ";
};

}  // namespace

std::unique_ptr<TLineInput> MakePlainInput(std::istream& in) {
  return std::make_unique<TPlainInput>(in);
}

std::unique_ptr<TLineInput> MakeTerminalInput(const std::string& historyFile) {
  return std::make_unique<TTerminalInput>(historyFile);
}

std::string HistoryFilePath() {
  namespace fs = std::filesystem;
  fs::path state;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/')
    state = xdg;
  else if (home != nullptr && home[0] != '\0')
    state = fs::path(home) / ".local" / "state";
  else
    return "";
  const fs::path folder = state / "kartova";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return "";
  return (folder / "kvbtool_history").string();
}

}  // namespace kivo::tools
