#include "support/log_capture.h"

// The server's tests read what it logged at debug level too.
namespace {
[[maybe_unused]] const bool captured = halvo::testutil::capture_log("debug");
}  // namespace
