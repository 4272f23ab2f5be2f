#pragma once
// Process-wide flags through which other threads reach the desktop event loop and the loop tells them
// what the user sees. The loop wakes at least every 100 ms, so a flag set anywhere is acted on soon.

#include <atomic>

namespace halvo::desktop {

// True while the event loop runs; pairing requests are refused while it is false.
extern std::atomic<bool> RUNNING;
// Whether the main window is visible (refreshed every 500 ms; false when there is none).
extern std::atomic<bool> HOME_VISIBLE;
// Set by another start of the program (or a hand-over) asking the running agent to bring its main
// window forward, as reopening a running application does; the loop clears it and opens the window.
extern std::atomic<bool> REOPEN_REQUESTED;

}  // namespace halvo::desktop

namespace halvo::tray {

// Set by the updater once it has handed over to the installer: the loop then quits the agent.
extern std::atomic<bool> SHUTDOWN;

}  // namespace halvo::tray
