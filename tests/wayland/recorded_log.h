#pragma once
// The log the agent lends the Wayland module, in the tests that link a backend directly: every line
// is kept, so that a test can check what a backend said.

#include <string_view>

namespace halvo::testing {

// Whether a logged line (its message, then ": " and its error) holds `part`.
bool module_logged(std::string_view part);

}  // namespace halvo::testing
