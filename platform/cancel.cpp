#include "platform/cancel.h"

#include <atomic>
#include <utility>

namespace kivo {

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::uint32_t g_polls = 0;

TCancelPollHook& Hook() {
  static TCancelPollHook hook;
  return hook;
}

}  // namespace

void RequestCancel() noexcept { g_requested.store(true, std::memory_order_relaxed); }

bool CancelRequested() noexcept { return g_requested.load(std::memory_order_relaxed); }

void ClearCancel() noexcept { g_requested.store(false, std::memory_order_relaxed); }

void PollCancel() {
  if (++g_polls % kCancelPollInterval == 0) {
    if (const TCancelPollHook& hook = Hook()) hook();
  }
  if (CancelRequested()) throw ECancelled();
}

TCancelPollHook SetCancelPollHook(TCancelPollHook hook) {
  TCancelPollHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

bool CancelPollHookInstalled() { return static_cast<bool>(Hook()); }

}  // namespace kivo
