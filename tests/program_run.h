// One run of the console program as a user starts it from a terminal or a
// script: without a display, with its settings under a home folder of the
// test's own, both output streams in one file. The test may signal it, kill
// it or wait for its end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#ifndef KARTOVA_BIN
#error "KARTOVA_BIN must name the kartova program"
#endif

namespace kivo {

// One run of the console program, its output (both streams) in a file.
class TProgramRun {
 public:
  // Runs `program` (the console program unless another is named) with
  // `args` in `workingDir`, without a display and with its settings under
  // `home`.
  TProgramRun(const std::vector<std::string>& args, const std::string& workingDir,
              const std::string& home, const std::string& outputFile,
              const std::string& program = KARTOVA_BIN) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string config = home + "/config";
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || ::chdir(workingDir.c_str()) != 0) ::_exit(126);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("KARTOVA_PASSWORD");
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
  }
  ~TProgramRun() {
    if (pid_ > 0) Kill();
  }
  TProgramRun(const TProgramRun&) = delete;
  TProgramRun& operator=(const TProgramRun&) = delete;

  // The exit status once the program has ended by itself, else -1.
  int Poll() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Waits for the end: the exit status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Sends `signal` and lets the program go on.
  void Signal(int signal) { ::kill(pid_, signal); }
  // SIGKILL; the exit status when the program ended by itself before it,
  // else -1.
  int Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace kivo
