#pragma once
// The agent's log of this test process at debug level, written to a temporary directory, so that
// tests can check what the server logged and, as much, what it did not.

#include <chrono>
#include <string>
#include <string_view>

namespace halvo::testutil {

std::string logged_text();
int count_logged(std::string_view needle);

// Waits until `needle` has been logged at least `count` times or `patience` has passed; the count.
int await_logged(std::string_view needle, int count, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace halvo::testutil
