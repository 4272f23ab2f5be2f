#pragma once
// The program's two update modes, chosen by the first argument.

#include <ostream>

#include "core/error.h"

namespace halvo::app {

// Prints the running version and a line feed, so that a candidate executable can be checked before
// it is installed. A program whose own interface modules are missing or from another build would start
// without its window or tray: it prints why to `err` instead and fails.
bool update_self_test(std::ostream& out, std::ostream& err);

// The installation helper: installs the pending update prepared by the agent that started it. An
// error is logged here and ends the process with status 1, without a dialog.
core::Result<void> run_update_helper();

}  // namespace halvo::app
