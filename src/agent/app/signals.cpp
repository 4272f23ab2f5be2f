#include "agent/app/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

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

}  // namespace

bool block_stop_signals() {
  const sigset_t set = stop_signals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void wait_for_stop_signal(bool blocked) {
  if (!blocked) return;
  const sigset_t set = stop_signals();
  // The signals stay blocked afterwards: a second Ctrl-C must not cut the orderly end short.
  // A failed wait (only an invalid set can fail) ends the wait at once, like a missing mask.
  // The updater asks the agent to quit through SHUTDOWN once the helper has started, which the
  // desktop loop would otherwise notice; without it the wait looks at the flag ten times a second.
  const timespec tick{0, 100'000'000};
  while (!tray::SHUTDOWN.load()) {
    if (sigtimedwait(&set, nullptr, &tick) >= 0 || errno != EAGAIN) return;
  }
}

}  // namespace halvo::app
