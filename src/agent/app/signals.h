#pragma once
// The stop signals of the run without a desktop interface. SIGINT and SIGTERM are taken by one
// thread, the main thread, with sigwait; every other thread of the process must keep them blocked,
// or the kernel may hand a signal to a worker, whose default action ends the process without the
// orderly shutdown.

#include "agent/state/interface_flags.h"

namespace halvo::app {

// Blocks SIGINT and SIGTERM in the calling thread; threads started from it afterwards inherit the
// mask. Call it before the first thread of the process starts. False when the mask cannot be set.
bool block_stop_signals();

// Returns when SIGINT or SIGTERM arrives or the updater sets `flags.SHUTDOWN`, or at once when
// `blocked` is false: without the mask no signal can be waited for. Installs its wake-up in `flags`
// while it waits.
void wait_for_stop_signal(bool blocked, state::InterfaceFlags& flags);

}  // namespace halvo::app
