#include "agent/app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "agent/l10n/l10n.h"
#include "core/files.h"

namespace halvo::app {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  // Only closing gives the lock up; the file itself stays, its content is never touched.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

LockClock system_lock_clock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

core::Result<InstanceLock> lock_instance(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  return lock_instance(dir, wait, system_lock_clock());
}

core::Result<InstanceLock> lock_instance(const std::filesystem::path& dir, std::chrono::milliseconds wait,
                                         const LockClock& clock) {
  if (auto made = core::create_private_dir(dir); !made) return core::fail(std::move(made.error()));

  const auto path = dir / kLockFileName;
  // No O_TRUNC: the file is shared by every start and its content is irrelevant. It is the user's alone:
  // flock needs only a read-only descriptor, so anyone who can open it can keep Halvo from starting.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(core::Error::from_errno(errno, std::string(kLockFileName) + " açılamadı"));
  InstanceLock file(fd);

  // flock, not fcntl: its lock belongs to the open file, so it is also exclusive within one process
  // and cannot be lost by closing another descriptor of the same file.
  const auto deadline = clock.now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return file;
    // Any failure, not only EWOULDBLOCK, counts as a refusal once the time is up.
    if (clock.now() >= deadline) break;
    clock.sleep(kLockRetryInterval);
  }
  return core::fail(core::ErrorKind::AlreadyRunning,
                    std::string(l10n::text("Halvo zaten çalışıyor.", "Halvo is already running.")));
}

}  // namespace halvo::app
