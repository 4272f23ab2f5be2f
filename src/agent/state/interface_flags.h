#pragma once
// Process-wide flags through which other threads reach the desktop event loop and the loop tells them
// what the user sees. The loop sleeps until it is woken: whoever sets a flag (or changes what the
// window or the tray shows) calls `wake` afterwards, and the loop acts on it at once.

#include <atomic>

namespace halvo::desktop {

// True while the event loop runs; pairing requests are refused while it is false.
extern std::atomic<bool> RUNNING;
// Whether the main window is visible (updated after each pass of the loop; false when there is none).
extern std::atomic<bool> HOME_VISIBLE;
// Set by another start of the program (or a hand-over) asking the running agent to bring its main
// window forward, as reopening a running application does; the loop clears it and opens the window.
extern std::atomic<bool> REOPEN_REQUESTED;

// Wakes the event loop from any thread. The loop installs it while it runs; null otherwise.
extern std::atomic<void (*)()> WAKE;
// Calls WAKE when one is installed; does nothing otherwise.
void wake();

}  // namespace halvo::desktop

namespace halvo::tray {

// Set by the updater once it has handed over to the installer: the loop (or the run without an
// interface) then quits the agent. Set it through request_shutdown, which also wakes the waiting side.
extern std::atomic<bool> SHUTDOWN;
void request_shutdown();

}  // namespace halvo::tray
