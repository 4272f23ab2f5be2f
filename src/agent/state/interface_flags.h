#pragma once
// What other threads share with the desktop event loop: the flags through which they reach it and
// the loop tells them what the user sees. The loop sleeps until it is woken: whoever sets a flag (or
// changes what the window or the tray shows) calls `wake` afterwards, and the loop acts on it at once.
// One object per run, made by the start-up and lent to the loop, the updater, the reopen listener and
// the wait for a stop signal; it outlives them all.

#include <atomic>
#include <functional>
#include <mutex>

namespace halvo::state {

class InterfaceFlags {
 public:
  using Wake = std::function<void()>;

  // True while the event loop runs; pairing requests are refused while it is false.
  std::atomic<bool> RUNNING{false};
  // Whether the main window is visible (updated after each pass of the loop; false when there is none).
  std::atomic<bool> HOME_VISIBLE{false};
  // Set by another start of the program (or a hand-over) asking the running agent to bring its main
  // window forward, as reopening a running application does; the loop clears it and opens the window.
  std::atomic<bool> REOPEN_REQUESTED{false};
  // Set by the updater once it has handed over to the installer: the loop (or the run without an
  // interface) then quits the agent. Set it through request_shutdown, which also wakes the waiting side.
  std::atomic<bool> SHUTDOWN{false};

  // Installs what wakes the waiting side from any thread (the loop, or the wait for a stop signal);
  // an empty one removes it. The waiting side removes its own before it stops waiting.
  void set_waker(Wake wake);
  bool waker_installed() const;
  // Calls the installed wake-up; does nothing without one.
  void wake() const;

  void request_shutdown();
  void request_reopen();

 private:
  // Held while the wake-up runs, so that it is never called after its owner removed it.
  mutable std::mutex wake_mutex_;
  Wake WAKE;
};

}  // namespace halvo::state
