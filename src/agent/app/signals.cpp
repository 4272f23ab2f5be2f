#include "agent/app/signals.h"

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <cerrno>
#include <thread>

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

void exit_on_stop_signal(int status, std::string last_words) {
  std::thread([status, words = std::move(last_words)] {
    const sigset_t set = stop_signals();
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) return;
    // Only async-signal-safe calls from here: other threads may hold any lock.
    [[maybe_unused]] const auto written = write(STDERR_FILENO, words.data(), words.size());
    _exit(status);
  }).detach();
}

}  // namespace halvo::app
