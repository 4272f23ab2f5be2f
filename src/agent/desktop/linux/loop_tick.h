#pragma once
// The interface loop's tick on GLib's default context, whichever loop runs it (GTK's, or GLib's own
// when the tray needs no toolkit): `tick` once at the start, soon after each wake-up from any thread,
// and when the delay the last tick answered has passed. Between those the context has no timer of
// ours: an idle interface sleeps in poll until an event arrives.

#include "agent/desktop/toolkit.h"

namespace halvo::desktop {

class LoopTick {
 public:
  // Ticks while the object lives; one at a time, on the main loop's thread.
  explicit LoopTick(Toolkit::Tick& tick);
  ~LoopTick();
  LoopTick(const LoopTick&) = delete;
  LoopTick& operator=(const LoopTick&) = delete;

  // Safe from any thread: queues one tick on the default context (wake-ups before it runs fold into
  // it).
  static void wake_from_any_thread();
};

}  // namespace halvo::desktop
