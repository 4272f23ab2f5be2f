#include "agent/system/diagnostics.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace halvo::diagnostics {

std::atomic<bool> CAPTURE_ACTIVE{false};

namespace {

// Created on arming and never destroyed: the detached writer may still be waiting for it when the
// process exits. Published before CAPTURE_ACTIVE is set, so a hook that sees the flag sees it too.
std::atomic<InputCapture*> CAPTURE{nullptr};

InputCapture* capture() { return CAPTURE.load(std::memory_order_acquire); }

}  // namespace

void init(const std::filesystem::path& data_dir, CaptureClock clock) {
  static std::mutex init_mutex;
  std::lock_guard lock(init_mutex);
  std::error_code error;
  const std::filesystem::path marker = data_dir / kMarkerFile;
  if (!std::filesystem::is_regular_file(marker, error) || capture() != nullptr) return;
  // A marker that stays would arm every later start too; without deleting it there is no one-shot.
  if (!std::filesystem::remove(marker, error)) return;

  auto* armed = new InputCapture(CAPTURE_ACTIVE, std::move(clock));
  CAPTURE.store(armed, std::memory_order_release);
  armed->arm();
  try {
    std::thread([armed, report = data_dir / kReportFile] { armed->run_writer(report); }).detach();
  } catch (const std::system_error&) {
    // Without a writer nothing would ever end the capture or use what it records.
    armed->finish();
  }
}

namespace detail {

void begin_frame(TimePoint arrival) {
  if (InputCapture* c = capture()) c->begin_frame(arrival);
}

void frame(TimePoint arrival, TimePoint decoded) {
  if (InputCapture* c = capture()) c->frame(arrival, decoded);
}

void backend(TimePoint start) {
  if (InputCapture* c = capture()) c->backend(start);
}

void permission(TimePoint start) {
  if (InputCapture* c = capture()) c->permission(start);
}

}  // namespace detail
}  // namespace halvo::diagnostics
