#pragma once
// The run's input latency capture. A marker file in the data directory arms one capture per start of
// the agent; the start-up owns the object and lends it to the connection loop and the application
// state, which call the hooks below. While no capture runs, each hook costs one test of
// `capture_active` and reads no clock, so callers read the clock for a hook's start time only while
// `capture_active()` is true.
//
// Time points are std::chrono::steady_clock's.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/system/input_capture.h"
#include "agent/system/input_timing_report.h"

namespace halvo::diagnostics {

inline constexpr const char* kMarkerFile = "input-diagnostics-once";
inline constexpr const char* kReportFile = "input-timing.json";

// Made with std::make_shared: the writer thread keeps the object alive until it has ended the capture.
class Diagnostics : public std::enable_shared_from_this<Diagnostics> {
 public:
  // Arms the capture when the marker file is in `data_dir`: deletes the marker and starts the writer,
  // which writes "input-timing.json" there. Does nothing without the marker, when the marker cannot be
  // deleted, or when this object has armed a capture before. Called once during start-up; the clock is
  // replaceable only so that tests need not wait 20 seconds.
  void init(const std::filesystem::path& data_dir, CaptureClock clock = CaptureClock::steady());

  // Set from arming until the writer ends the capture; false when nothing was armed.
  bool capture_active() const { return CAPTURE_ACTIVE.load(std::memory_order_acquire); }

  // A decoded input message of an authenticated session, before it is dispatched: its arrival may
  // start the capture window.
  void begin_frame(std::optional<TimePoint> arrival) {
    if (arrival && capture_active()) capture_->begin_frame(arrival);
  }
  // The same message after it has been dispatched, with the end of its decoding.
  void frame(std::optional<TimePoint> arrival, std::optional<TimePoint> decoded) {
    if (arrival && decoded && capture_active()) capture_->frame(arrival, decoded);
  }
  // After the injector returned from a relative pointer move; `start` was taken before the call, and
  // only if `capture_active()` was true then.
  void backend(std::optional<TimePoint> start) {
    if (start && capture_active()) capture_->backend(start);
  }
  // After the connection loop's accessibility check; `start` as for `backend`.
  void permission(std::optional<TimePoint> start) {
    if (start && capture_active()) capture_->permission(start);
  }

 private:
  std::atomic<bool> CAPTURE_ACTIVE{false};
  std::mutex init_mutex_;
  // Made on arming, before CAPTURE_ACTIVE is set, so that a hook that sees the flag sees it too.
  std::unique_ptr<InputCapture> capture_;
};

// Whether `diagnostics` (none in a test that gives none) is capturing now.
inline bool capture_active(const Diagnostics* diagnostics) {
  return diagnostics != nullptr && diagnostics->capture_active();
}

}  // namespace halvo::diagnostics
