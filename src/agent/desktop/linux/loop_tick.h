#pragma once
// The interface loop's tick on GLib's default context, whichever loop runs it (GTK's, or GLib's own
// when the tray needs no toolkit): `tick` every 100 ms and soon after each wake-up from any thread.

#include <functional>

namespace halvo::desktop {

class LoopTick {
 public:
  // Ticks while the object lives; one at a time, on the main loop's thread.
  explicit LoopTick(std::function<void()>& tick);
  ~LoopTick();
  LoopTick(const LoopTick&) = delete;
  LoopTick& operator=(const LoopTick&) = delete;

  // Safe from any thread: queues a one-shot tick on the default context.
  static void wake_from_any_thread();

 private:
  unsigned source_ = 0;
};

}  // namespace halvo::desktop
