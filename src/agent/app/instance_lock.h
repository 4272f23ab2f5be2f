#pragma once
// One agent per user: an exclusive advisory lock on `halvo.lock` in the data directory, held for as
// long as the file stays open. The operating system drops it with the process, also after a crash, so
// a lock file left behind never blocks a later start.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace halvo::app {

inline constexpr std::string_view kLockFileName = "halvo.lock";
inline constexpr std::chrono::milliseconds kLockRetryInterval{250};

// The open, locked file. Closing it (release or destruction) gives the lock up.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// The time source of the retry loop, so that tests can run the whole wait without sleeping.
struct LockClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

LockClock system_lock_clock();

// Creates `dir` with missing parents (`dir` itself for this user alone, see core::create_private_dir), opens the lock file and tries to lock it, again every 250 ms
// until `wait` has passed; a wait of 0 makes exactly one attempt. Errors: an Io error when the
// directory or the file cannot be made, or AlreadyRunning (text "Halvo zaten çalışıyor." in the
// current language) when another process keeps the lock.
core::Result<InstanceLock> lock_instance(const std::filesystem::path& dir, std::chrono::milliseconds wait);
core::Result<InstanceLock> lock_instance(const std::filesystem::path& dir, std::chrono::milliseconds wait,
                                         const LockClock& clock);

}  // namespace halvo::app
