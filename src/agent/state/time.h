#pragma once
// The two clocks of the application state. Durations, deadlines and lockouts run on the monotonic
// clock; wall-clock Unix milliseconds exist only because the pairing-limits file and the announcement
// carry them.

#include <chrono>
#include <cstdint>

namespace halvo::state {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Unix milliseconds of a wall-clock time; 0 for times before 1970.
inline std::uint64_t unix_ms(std::chrono::system_clock::time_point time) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

inline std::uint64_t unix_ms_now() { return unix_ms(std::chrono::system_clock::now()); }

}  // namespace halvo::state
