#pragma once
// The input latency report: what one capture recorded, its summaries and the text of
// "input-timing.json".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvo::diagnostics {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Micros = std::uint64_t;

// One input message: when it arrived after the capture start, how long its decoding took, and the
// time from the end of decoding until it had been dispatched.
struct Frame {
  Micros at_us = 0;
  Micros receive_to_decode_us = 0;
  Micros dispatch_us = 0;
  bool operator==(const Frame&) const = default;
};

// Summary of a list of samples; all zero for an empty list.
struct Timing {
  std::uint64_t count = 0;
  Micros mean_us = 0;  // rounded down
  Micros p95_us = 0;   // the sample at ceil(count * 0.95) - 1 of the sorted list
  Micros max_us = 0;
  bool operator==(const Timing&) const = default;
};

// Everything one capture keeps, in capture order.
struct TraceContents {
  std::vector<Frame> frames;
  std::vector<Micros> backend;     // time inside the injector for relative pointer moves
  std::vector<Micros> permission;  // time of the connection loop's accessibility check
};

// Whole microseconds from `from` to `to`; 0 when `to` is earlier.
Micros micros_between(TimePoint from, TimePoint to);

Timing summarize(std::vector<Micros> samples);

// The report's text: two-space indented JSON with its members in their fixed order.
std::string report_text(const TraceContents& contents);

// Writes the report through "<report>.tmp" renamed over `report`. Failures are ignored: the report
// is a support aid and nobody waits for it.
void write_report(const std::filesystem::path& report, const TraceContents& contents);

}  // namespace halvo::diagnostics
