// Stopping long work: a statement, a copy of rows or an index build that the
// user no longer wants to wait for.
//
// There is one request to stop per process: the window runs one piece of
// work at a time, and an unattended run is one piece of work. The window's
// Cancel button (or Esc) and the SIGINT and SIGTERM handlers of an unattended
// run set it; long work polls it between rows through PollCancel, which
// raises ECancelled. Work therefore stops between two rows, never inside a
// row being written, and what it already finished stays finished.
//
// A poll hook lets the window keep painting and hear its Cancel button while
// work runs inside one of its event handlers: PollCancel calls it every
// kCancelPollInterval polls, so that the cost per row stays one counter and
// one load of the request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/errors.h"

namespace kivo {

// Work that stopped because it was asked to.
class ECancelled : public Exception {
 public:
  ECancelled() : Exception(kMessage) {}
  const char* ClassName() const noexcept override { return "ECancelled"; }
  static constexpr const char* kMessage = "The operation was cancelled.";
};

// Polls between two calls of the poll hook.
inline constexpr std::uint32_t kCancelPollInterval = 1024;

namespace cancel_detail {
// Lock-free, so that a signal handler may set it.
extern std::atomic<bool> requested;
// Per thread: the count only spaces the hook's calls.
extern thread_local std::uint32_t polls;
// The hook when its turn has come, then ECancelled when a stop was asked.
void PollSlowly();
}  // namespace cancel_detail

// Asks the work under way to stop. Async-signal-safe.
void RequestCancel() noexcept;
bool CancelRequested() noexcept;
// Forgets a request: work that starts clears what an earlier click or
// signal left.
void ClearCancel() noexcept;

// Called by long work between rows: runs the poll hook every
// kCancelPollInterval calls, then raises ECancelled when a stop was
// requested. The hook may raise too; its error passes through. Inline: it
// runs for every row of every statement.
inline void PollCancel() {
  static_assert((kCancelPollInterval & (kCancelPollInterval - 1)) == 0);
  if ((++cancel_detail::polls & (kCancelPollInterval - 1)) == 0 ||
      cancel_detail::requested.load(std::memory_order_relaxed))
    cancel_detail::PollSlowly();
}

// The hook PollCancel calls; an empty one removes it. Returns the hook it
// replaces, so that a scope can put it back.
using TCancelPollHook = std::function<void()>;
TCancelPollHook SetCancelPollHook(TCancelPollHook hook);
bool CancelPollHookInstalled();

}  // namespace kivo
