#include "support/log_capture.h"

// At the agent's own level, as a user's log would show it.
namespace {
[[maybe_unused]] const bool captured = halvo::testutil::capture_log(std::nullopt);
}  // namespace
