#include "agent/system/diagnostics.h"

#include <system_error>
#include <thread>
#include <utility>

namespace halvo::diagnostics {

void Diagnostics::init(const std::filesystem::path& data_dir, CaptureClock clock) {
  std::lock_guard lock(init_mutex_);
  std::error_code error;
  const std::filesystem::path marker = data_dir / kMarkerFile;
  if (!std::filesystem::is_regular_file(marker, error) || capture_ != nullptr) return;
  // A marker that stays would arm every later start too; without deleting it there is no one-shot.
  if (!std::filesystem::remove(marker, error)) return;

  capture_ = std::make_unique<InputCapture>(CAPTURE_ACTIVE, std::move(clock));
  capture_->arm();
  try {
    // Detached, keeping this object: the writer may still be waiting when the agent ends.
    std::thread([self = shared_from_this(), report = data_dir / kReportFile] {
      self->capture_->run_writer(report);
    }).detach();
  } catch (const std::system_error&) {
    // Without a writer nothing would ever end the capture or use what it records.
    (void)capture_->finish();
  }
}

}  // namespace halvo::diagnostics
