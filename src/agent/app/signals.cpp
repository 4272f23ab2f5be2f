#include "agent/app/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "agent/state/interface_flags.h"

namespace halvo::app {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Sleeps until a stop signal arrives or the descriptor is written; true for a signal (or a wait
// that cannot go on).
bool wait_once(int signals, int wake) {
  pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
  if (::poll(fds, 2, -1) < 0) return errno != EINTR;
  if (fds[0].revents != 0) return true;
  std::uint64_t count = 0;
  (void)!::read(wake, &count, sizeof count);
  return false;
}

}  // namespace

bool block_stop_signals() {
  const sigset_t set = stop_signals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void wait_for_stop_signal(bool blocked, state::InterfaceFlags& flags) {
  if (!blocked) return;
  const sigset_t set = stop_signals();
  // The signals stay blocked afterwards: a second Ctrl-C must not cut the orderly end short, so the
  // signal descriptor's reading is never followed by an unblock. The updater asks the agent to quit
  // through SHUTDOWN once the helper has started, which the desktop loop would otherwise notice: its
  // request wakes this wait through the flags' wake-up, which writes to a descriptor the wait sleeps
  // on besides the signals. A failed set-up ends the wait at once, like a missing mask.
  const int signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signals >= 0 && wake >= 0) {
    flags.set_waker([wake] {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
    });
    while (!flags.SHUTDOWN.load() && !wait_once(signals, wake)) {
    }
    flags.set_waker({});
  }
  if (wake >= 0) ::close(wake);
  if (signals >= 0) ::close(signals);
}

}  // namespace halvo::app
