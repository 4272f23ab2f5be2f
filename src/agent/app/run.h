#pragma once
// The agent's life from start-up to shutdown, on the main thread.

#include <span>
#include <string>

#include "core/error.h"

namespace halvo::app {

// `args` are the arguments after the program name. Returns the exit status once the agent has been
// asked to stop and has released everything (1 when the display server went away under it, which
// ends the agent as a stop signal does), or the error that ended the start-up.
core::Result<int> run(std::span<const std::string> args);

}  // namespace halvo::app
