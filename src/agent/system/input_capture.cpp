/*
 * Collects input timings into one trace while a shared flag is set, then hands the trace over to
 * be written as a report. The hooks run on the callers' threads and append under a mutex; the
 * first arrival they see fixes the start of the window that later samples are measured against.
 * The flag must be set with arm() before the hooks record, and run_writer() ends the capture
 * through finish() once its polling sees the window or the waiting limit pass.
 */
#include "agent/system/input_capture.h"

#include <thread>
#include <utility>

namespace halvo::diagnostics {

CaptureClock CaptureClock::steady() {
  return CaptureClock{[] { return Clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

InputCapture::InputCapture(std::atomic<bool>& active, CaptureClock clock) : active_(active), clock_(std::move(clock)) {}

void InputCapture::arm() { active_.store(true, std::memory_order_release); }

void InputCapture::begin_frame(std::optional<TimePoint> arrival) {
  if (!arrival || !active_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  if (!start_) start_ = *arrival;
}

void InputCapture::frame(std::optional<TimePoint> arrival, std::optional<TimePoint> decoded) {
  if (!arrival || !decoded || !active_.load(std::memory_order_acquire)) return;
  // Read before the lock so that waiting for it does not count as dispatch time.
  const TimePoint now = clock_.now();
  std::lock_guard lock(mutex_);
  if (!start_) start_ = *arrival;
  // Judged by the end of dispatch, not by the arrival: a frame that arrives at 19.9 s and is
  // dispatched at 20.1 s is dropped.
  if (trace_.frames.size() >= kMaxEntries || now - *start_ > kCaptureWindow) return;
  trace_.frames.push_back(
      Frame{micros_between(*start_, *arrival), micros_between(*arrival, *decoded), micros_between(*decoded, now)});
}

void InputCapture::backend(std::optional<TimePoint> start) { sample(&TraceContents::backend, start); }

void InputCapture::permission(std::optional<TimePoint> start) { sample(&TraceContents::permission, start); }

void InputCapture::sample(std::vector<Micros> TraceContents::*list, std::optional<TimePoint> start) {
  if (!start) return;
  const TimePoint now = clock_.now();
  const Micros elapsed = micros_between(*start, now);
  if (!active_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  // Before the first frame there is no capture window yet to place the sample in.
  if (!start_ || now - *start_ > kCaptureWindow) return;
  std::vector<Micros>& samples = trace_.*list;
  if (samples.size() < kMaxEntries) samples.push_back(elapsed);
}

bool InputCapture::window_over(TimePoint now) const {
  std::lock_guard lock(mutex_);
  return start_ && now - *start_ >= kCaptureWindow;
}

void InputCapture::run_writer(const std::filesystem::path& report) {
  // Counted from the writer's own start, so a capture in which no frame ever sets start_ still
  // ends.
  const TimePoint give_up = clock_.now() + kWriterGiveUp;
  for (;;) {
    clock_.sleep(kWriterPoll);
    const TimePoint now = clock_.now();
    if (window_over(now) || now >= give_up) break;
  }
  write_report(report, finish());
}

TraceContents InputCapture::finish() {
  // Cleared before the lock is taken, so later hook calls return at the flag test instead of
  // queueing on the mutex.
  active_.store(false, std::memory_order_release);
  std::lock_guard lock(mutex_);
  TraceContents taken = std::exchange(trace_, TraceContents{});
  start_.reset();
  return taken;
}

}  // namespace halvo::diagnostics
