#include "input/latency_activity.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

namespace halvo::input {
namespace {

// The shortest slack the kernel accepts; 0 would mean "back to the thread's default" instead.
constexpr unsigned long kShortestSlackNs = 1;

long current_thread() { return static_cast<long>(gettid()); }

// Another thread's slack is reachable only through its /proc entry, and writing it needs
// CAP_SYS_NICE; a refused write leaves that thread as it is.
void restore_other_thread(long thread, unsigned long slack) {
  std::ofstream file("/proc/" + std::to_string(thread) + "/timerslack_ns");
  file << slack;
}

}  // namespace

std::optional<LatencyActivity> LatencyActivity::begin() {
  const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (previous < 0) return std::nullopt;
  if (prctl(PR_SET_TIMERSLACK, kShortestSlackNs, 0, 0, 0) != 0) return std::nullopt;
  return LatencyActivity(current_thread(), static_cast<unsigned long>(previous));
}

LatencyActivity::LatencyActivity(LatencyActivity&& other) noexcept
    : thread_(std::exchange(other.thread_, 0)), previous_(other.previous_) {}

LatencyActivity& LatencyActivity::operator=(LatencyActivity&& other) noexcept {
  if (this != &other) {
    end();
    thread_ = std::exchange(other.thread_, 0);
    previous_ = other.previous_;
  }
  return *this;
}

LatencyActivity::~LatencyActivity() { end(); }

void LatencyActivity::end() {
  if (thread_ == 0) return;
  if (thread_ == current_thread()) {
    prctl(PR_SET_TIMERSLACK, previous_, 0, 0, 0);
  } else {
    restore_other_thread(thread_, previous_);
  }
  thread_ = 0;
}

}  // namespace halvo::input
