#include "console/unattended.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "console/headless_view.h"
#include "console/main_controller.h"
#include "console/text_files.h"
#include "platform/cancel.h"

namespace kartova {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// The first SIGINT or SIGTERM asks the run to stop between two rows; the
// handler then goes (SA_RESETHAND), so a second one ends the process at once.
extern "C" void StopOnSignal(int signal) {
  g_stop_signal = signal;
  kivo::RequestCancel();
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int RunUnattended(const std::vector<std::string>& params) {
  InstallStopHandlers();
  THeadlessView view(std::cerr);
  TConsoleEnvironment environment = TConsoleEnvironment::Default();
  // Nobody is there to answer a password box.
  environment.prompts_allowed = false;
  TfmMain controller(view, params, environment);
  controller.ReportErrors([&] { controller.FormCreate(); });
  const TRunOutcome& outcome = controller.Outcome();
  // A run that was asked to stop fails, also when the request came after
  // its last row: whoever sent the signal did not wait for its outcome.
  if (g_stop_signal != 0) {
    std::cerr << "kartova: stopped by " << (g_stop_signal == SIGINT ? "SIGINT" : "SIGTERM") << '\n';
    return 1;
  }
  // Without an end request start-up failed; with no window to stay open,
  // that is a failed run.
  return outcome.end_requested ? outcome.exit_code : 1;
}

int FailWithoutDisplay(const std::vector<std::string>& params) {
  std::cerr << kNoDisplayMessage << '\n';
  const TCommandLine command_line = ParseCommandLine(params);
  if (!command_line.output_file.empty()) {
    try {
      WriteWholeFile(command_line.output_file,
                     EditorTextToAnsi(std::string("Exception: ") + kNoDisplayMessage) + "\r\n");
    } catch (const std::exception&) {
      // The exit code still tells.
    }
  }
  return 1;
}

bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string chosen = platform != nullptr ? platform : "";
  if (chosen.empty()) return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
  // The X11 and Wayland platforms still need their display; the others
  // (offscreen, VNC, ...) draw without one.
  if (chosen.rfind("xcb", 0) == 0) return EnvSet("DISPLAY");
  if (chosen.rfind("wayland", 0) == 0) return EnvSet("WAYLAND_DISPLAY");
  return true;
}

}  // namespace kartova
