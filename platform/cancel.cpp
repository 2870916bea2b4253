#include "platform/cancel.h"

#include <atomic>
#include <utility>

namespace kivo {

namespace cancel_detail {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
thread_local std::uint32_t polls = 0;

}  // namespace cancel_detail

namespace {

TCancelPollHook& Hook() {
  static TCancelPollHook hook;
  return hook;
}

}  // namespace

void RequestCancel() noexcept { cancel_detail::requested.store(true, std::memory_order_relaxed); }

bool CancelRequested() noexcept { return cancel_detail::requested.load(std::memory_order_relaxed); }

void ClearCancel() noexcept { cancel_detail::requested.store(false, std::memory_order_relaxed); }

void cancel_detail::PollSlowly() {
  if ((polls & (kCancelPollInterval - 1)) == 0) {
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
