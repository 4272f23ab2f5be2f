#include "agent/announce/stop_flag.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace halvo::announce {

StopFlag::StopFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopFlag::~StopFlag() {
  if (fd_ >= 0) ::close(fd_);
}

void StopFlag::set() {
  set_.store(true);
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // The counter only ever grows to a few; a full counter would be readable anyway.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void StopFlag::sleep_for(std::chrono::milliseconds duration) const {
  if (fd_ < 0) {
    std::this_thread::sleep_for(duration);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + duration;
  // Never read: once set, the flag stays readable for every later wait.
  pollfd entry{fd_, POLLIN, 0};
  for (auto left = duration; !is_set() && left > std::chrono::milliseconds::zero();
       left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())) {
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
  }
}

}  // namespace halvo::announce
