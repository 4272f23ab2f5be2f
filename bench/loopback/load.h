#pragma once
// One phone streaming input frames at a fixed rate (or as fast as the server takes them) while it
// measures WebSocket ping round trips at a fixed interval.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "halvo-phone/client.h"

namespace halvo::bench {

struct LoadPlan {
  std::uint32_t frames_per_second = 0;  // 0: as fast as possible
  std::chrono::milliseconds duration{10'000};
  std::chrono::milliseconds ping_interval{10};
};

struct LoadResult {
  std::uint64_t frames = 0;
  // From the first frame until the server has handled the last one.
  double seconds = 0;
  std::vector<double> rtt_us;  // every ping round trip, in microseconds
  std::string failure;         // empty when the run completed

  double frames_per_second() const { return seconds > 0 ? static_cast<double>(frames) / seconds : 0; }
};

// Streams the plan on `client`, which must be ready for input frames.
LoadResult stream(phone::Client& client, const LoadPlan& plan);

// The value below which `fraction` of `samples` lie (nearest rank); 0 for no samples.
double percentile(std::vector<double> samples, double fraction);

}  // namespace halvo::bench
