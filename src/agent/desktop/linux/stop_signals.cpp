/*
 * Runs a callback for stop signals by polling a signalfd as a GLib source owned by the object.
 */
#include "agent/desktop/linux/stop_signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace halvo::desktop {

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ >= 0) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&StopSignalWatch::on_signal), this);
  }
}

StopSignalWatch::~StopSignalWatch() {
  // Removed before the close, so that the loop never polls a closed descriptor.
  if (source_ != 0) g_source_remove(source_);
  if (fd_ >= 0) ::close(fd_);
}

int StopSignalWatch::on_signal(int fd, unsigned, void* self) {
  // Reading consumes the signal; left pending, it would wake the loop again at once.
  signalfd_siginfo info{};
  (void)::read(fd, &info, sizeof info);
  static_cast<StopSignalWatch*>(self)->on_stop_();
  return G_SOURCE_CONTINUE;
}

}  // namespace halvo::desktop
