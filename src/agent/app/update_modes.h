#pragma once
// The program's two update modes, chosen by the first argument.

#include <ostream>

#include "core/error.h"

namespace halvo::app {

// Prints the running version and a line feed, so that a candidate executable can be checked before
// it is installed.
void update_self_test(std::ostream& out);

// The installation helper: installs the pending update prepared by the agent that started it. An
// error is logged here and ends the process with status 1, without a dialog.
core::Result<void> run_update_helper();

}  // namespace halvo::app
