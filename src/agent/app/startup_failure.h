#pragma once
// How a failed start-up reaches the user: one sentence in the interface language, in a dialog when a
// display is available and always on standard error.

#include <ostream>

#include "agent/system/dialogs.h"
#include "core/error.h"

namespace halvo::app {

// Shows the dialog (when possible) and, after it closes, writes the sentence and a line feed to `err`.
void present_startup_error(const core::Error& error, dialogs::Dialogs& dialogs, std::ostream& err);

}  // namespace halvo::app
