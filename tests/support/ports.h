#pragma once
// Ports for servers a test starts.

#include <cstdint>

namespace halvo::testing {

// A TCP port that nothing listened on a moment ago (the system's choice for port 0).
std::uint16_t free_port();

}  // namespace halvo::testing
