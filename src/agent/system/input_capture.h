#pragma once
// One armed input latency capture: the trace the hooks append to, and the writer that ends the
// capture and writes its report. The run's capture in diagnostics.h drives one of these; tests
// drive their own with a clock of their choosing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "agent/system/input_timing_report.h"

namespace halvo::diagnostics {

inline constexpr std::chrono::seconds kCaptureWindow{20};
inline constexpr std::size_t kMaxEntries = 4096;  // per list
inline constexpr std::chrono::milliseconds kWriterPoll{250};
inline constexpr std::chrono::seconds kWriterGiveUp{180};

// The monotonic clock and the writer's sleep, replaceable so that a capture's 20 seconds (or the
// writer's 180) can be driven without waiting for them.
struct CaptureClock {
  std::function<TimePoint()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  static CaptureClock steady();
};

class InputCapture {
 public:
  // `active` is the flag the hooks test before they read any clock; the capture sets and clears it.
  InputCapture(std::atomic<bool>& active, CaptureClock clock);

  // Sets the flag: from here on the hooks record.
  void arm();

  // The hooks, each a no-op without its times or while the flag is clear.
  void begin_frame(std::optional<TimePoint> arrival);
  void frame(std::optional<TimePoint> arrival, std::optional<TimePoint> decoded);
  void backend(std::optional<TimePoint> start);
  void permission(std::optional<TimePoint> start);

  // The writer's whole run, on a thread of its own: waits until 20 seconds have passed since the
  // first frame or 180 seconds since it began, ends the capture and writes `report`.
  void run_writer(const std::filesystem::path& report);

  // Clears the flag and takes everything recorded, leaving an empty trace without a start.
  TraceContents finish();

 private:
  void sample(std::vector<Micros> TraceContents::*list, std::optional<TimePoint> start);
  bool window_over(TimePoint now) const;

  std::atomic<bool>& active_;
  const CaptureClock clock_;
  mutable std::mutex mutex_;
  TraceContents trace_;             // guarded by mutex_
  std::optional<TimePoint> start_;  // guarded by mutex_; the first frame's arrival
};

}  // namespace halvo::diagnostics
