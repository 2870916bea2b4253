#include "console/busy_work.h"

#include "console/main_view.h"
#include "platform/clock.h"

namespace kartova {

TBusyScope::TBusyScope(TMainView& view) : view_(view), started_(kivo::GetTickCount()) {
  kivo::ClearCancel();
  previous_ = kivo::SetCancelPollHook([this] { Poll(); });
}

TBusyScope::~TBusyScope() {
  kivo::SetCancelPollHook(std::move(previous_));
  if (shown_) view_.ShowBusy(false);
  kivo::ClearCancel();
}

void TBusyScope::Poll() {
  // A hook installed before this scope (a caller's own watch) still hears
  // every poll.
  if (previous_) previous_();
  const std::uint32_t now = kivo::GetTickCount();
  if (!shown_) {
    // Unsigned differences stay right across the tick count's wrap.
    if (now - started_ < kBusyDelayMs) return;
    shown_ = true;
    view_.ShowBusy(true);
  } else if (now - last_events_ < kBusyEventsMs) {
    return;
  }
  last_events_ = now;
  view_.ProcessBusyEvents();
}

}  // namespace kartova
