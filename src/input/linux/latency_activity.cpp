#include "input/latency_activity.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "input/linux/scheduler_slice.h"

namespace halvo::input {
namespace {

// The shortest slack the kernel accepts; 0 would mean "back to the thread's default" instead.
constexpr unsigned long kShortestSlackNs = 1;

long current_thread() { return static_cast<long>(gettid()); }

// Another thread's slack is reachable only through its /proc entry, and writing it needs
// CAP_SYS_NICE; a refused write leaves that thread as it is.
void restore_other_thread(long thread, unsigned long slack) {
  const std::string path = "/proc/" + std::to_string(thread) + "/timerslack_ns";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string text = std::to_string(slack);
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Activities in progress per thread, and the slack and slice each thread had before its first one.
// Two activities on one thread (a phone reconnecting onto the worker that served its previous
// connection) share the shortened values; the originals return only when the last of them ends.
struct Nesting {
  unsigned count = 0;
  unsigned long slack_before = 0;
  std::optional<std::uint64_t> slice_before;  // nothing when the slice was left as it was
};

// The slice is asked for, not required: without it the activity still has its short slack.
std::optional<std::uint64_t> shorten_slice() {
  const std::optional<std::uint64_t> original = scheduler_slice(0);
  if (!original || !set_scheduler_slice(0, kShortestSliceNs)) return std::nullopt;
  return original;
}

std::mutex registry_mutex;
std::unordered_map<long, Nesting>& registry() {
  static auto* threads = new std::unordered_map<long, Nesting>();  // never destroyed: used until exit
  return *threads;
}

}  // namespace

std::optional<LatencyActivity> LatencyActivity::begin() {
  const long thread = current_thread();
  std::lock_guard lock(registry_mutex);
  auto found = registry().find(thread);
  if (found != registry().end()) {
    ++found->second.count;
    return LatencyActivity(thread);
  }
  const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (previous < 0) return std::nullopt;
  if (prctl(PR_SET_TIMERSLACK, kShortestSlackNs, 0, 0, 0) != 0) return std::nullopt;
  registry().emplace(thread, Nesting{1, static_cast<unsigned long>(previous), shorten_slice()});
  return LatencyActivity(thread);
}

LatencyActivity::LatencyActivity(LatencyActivity&& other) noexcept : thread_(std::exchange(other.thread_, 0)) {}

LatencyActivity& LatencyActivity::operator=(LatencyActivity&& other) noexcept {
  if (this != &other) {
    end();
    thread_ = std::exchange(other.thread_, 0);
  }
  return *this;
}

LatencyActivity::~LatencyActivity() { end(); }

void LatencyActivity::end() {
  if (thread_ == 0) return;
  const long thread = std::exchange(thread_, 0);
  std::lock_guard lock(registry_mutex);
  auto found = registry().find(thread);
  if (found == registry().end() || --found->second.count > 0) return;
  const Nesting last = found->second;
  registry().erase(found);
  if (last.slice_before) set_scheduler_slice(thread, *last.slice_before);
  if (thread == current_thread()) {
    prctl(PR_SET_TIMERSLACK, last.slack_before, 0, 0, 0);
  } else {
    restore_other_thread(thread, last.slack_before);
  }
}

}  // namespace halvo::input
