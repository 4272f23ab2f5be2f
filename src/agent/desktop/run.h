#pragma once
// The desktop interface on the main thread: the platform's main loop driving the event loop until
// the user quits. Returns the error that kept the loop from starting (no display, no tray, no main
// window); by then every pairing request has been answered and every window closed. The platform's
// implementation (linux/interface_run.cpp) is the one the build selects.

#include "agent/desktop/event_loop.h"
#include "core/error.h"

namespace halvo::desktop {

// `deps.shell` is ignored: the platform's own windows and tray are used.
core::Result<void> run(EventLoop::Deps deps);

}  // namespace halvo::desktop
