#pragma once
// The process-wide input latency capture. A marker file in the data directory arms one capture per
// start of the agent; the hooks below are called by the connection loop and the application state.
// While no capture runs, each hook costs one test of `capture_active` and reads no clock, so callers
// read the clock for a hook's start time only while `capture_active()` is true.
//
// Time points are std::chrono::steady_clock's.

#include <atomic>
#include <filesystem>
#include <optional>

#include "agent/system/input_capture.h"
#include "agent/system/input_timing_report.h"

namespace halvo::diagnostics {

inline constexpr const char* kMarkerFile = "input-diagnostics-once";
inline constexpr const char* kReportFile = "input-timing.json";

// Set from arming until the writer ends the capture; false in a process that was never armed.
extern std::atomic<bool> CAPTURE_ACTIVE;

inline bool capture_active() { return CAPTURE_ACTIVE.load(std::memory_order_acquire); }

// Arms the capture when the marker file is in `data_dir`: deletes the marker and starts the writer,
// which writes "input-timing.json" there. Does nothing without the marker, when the marker cannot be
// deleted, or when this process has armed a capture before. Called once during start-up; the
// clock is replaceable only so that tests need not wait 20 seconds.
void init(const std::filesystem::path& data_dir, CaptureClock clock = CaptureClock::steady());

namespace detail {
void begin_frame(TimePoint arrival);
void frame(TimePoint arrival, TimePoint decoded);
void backend(TimePoint start);
void permission(TimePoint start);
}  // namespace detail

// A decoded input message of an authenticated session, before it is dispatched: its arrival may
// start the capture window.
inline void begin_frame(std::optional<TimePoint> arrival) {
  if (arrival && capture_active()) detail::begin_frame(*arrival);
}

// The same message after it has been dispatched, with the end of its decoding.
inline void frame(std::optional<TimePoint> arrival, std::optional<TimePoint> decoded) {
  if (arrival && decoded && capture_active()) detail::frame(*arrival, *decoded);
}

// After the injector returned from a relative pointer move; `start` was taken before the call, and
// only if `capture_active()` was true then.
inline void backend(std::optional<TimePoint> start) {
  if (start && capture_active()) detail::backend(*start);
}

// After the connection loop's accessibility check; `start` as for `backend`.
inline void permission(std::optional<TimePoint> start) {
  if (start && capture_active()) detail::permission(*start);
}

}  // namespace halvo::diagnostics
