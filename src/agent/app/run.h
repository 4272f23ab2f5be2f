#pragma once
// The agent's life from start-up to shutdown, on the main thread.

#include <span>
#include <string>

#include "core/error.h"

namespace halvo::app {

// `args` are the arguments after the program name. Returns once the agent has been asked to stop
// and has released everything, or with the error that ended the start-up.
core::Result<void> run(std::span<const std::string> args);

}  // namespace halvo::app
