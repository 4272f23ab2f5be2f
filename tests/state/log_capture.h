#pragma once
// The agent's log of this test process, written to a temporary directory, so that tests can check
// which events a scenario logged.

#include <string>
#include <string_view>

namespace halvo::testutil {

// Everything logged so far in this process.
std::string logged_text();

// How often `needle` occurs in the log.
int count_logged(std::string_view needle);

}  // namespace halvo::testutil
