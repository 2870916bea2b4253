// Long work started from the window: a statement that runs for more than a
// moment shows the busy state and can be cancelled.
//
// The work runs inside the window's event handler, so nothing paints and no
// click arrives until it returns. TBusyScope, made around the work, installs
// the cancel poll hook (platform/cancel.h): once the work has run for
// kBusyDelayMs the view shows its busy window, and from then on, every
// kBusyEventsMs at most, the view handles its pending events, which is when
// the busy window's Cancel button or Esc can ask the work to stop. The work
// then raises ECancelled at its next poll, between two rows.
//
// Work that ends before the delay never shows the busy state nor handles
// any event, so quick statements behave exactly as before. A poll hook
// installed before the scope is called first at every poll.
#pragma once

#include <cstdint>

#include "platform/cancel.h"

namespace kartova {

class TMainView;

inline constexpr std::uint32_t kBusyDelayMs = 500;
inline constexpr std::uint32_t kBusyEventsMs = 40;

class TBusyScope {
 public:
  // Forgets an earlier request to stop and starts timing.
  explicit TBusyScope(TMainView& view);
  // Takes the busy state down, puts the previous hook back and forgets the
  // request to stop, which the work has answered.
  ~TBusyScope();
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

  bool BusyShown() const { return shown_; }

 private:
  void Poll();

  TMainView& view_;
  std::uint32_t started_;
  std::uint32_t last_events_ = 0;
  bool shown_ = false;
  kivo::TCancelPollHook previous_;
};

}  // namespace kartova
