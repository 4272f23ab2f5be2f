#pragma once
// The agent's log of this test process, written to a temporary directory of its own, so that tests can
// check what a scenario logged and, as much, what it did not. A test program captures it by calling
// capture_log once, from a source file of its own (tests/state/log_capture.cpp, tests/server/debug_log.cpp).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::testutil {

// Registers the capture, which starts before the first test: with `filter` as HALVO_LOG, or with the
// agent's default filter when there is none. True, so that it can initialise a constant.
bool capture_log(std::optional<std::string_view> filter);

// Everything logged so far in this process.
std::string logged_text();

// How often `needle` occurs in the log.
int count_logged(std::string_view needle);

// Waits until `needle` has been logged at least `count` times or `patience` has passed; the count.
int await_logged(std::string_view needle, int count, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace halvo::testutil
