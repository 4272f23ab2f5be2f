/*
 * Requests store their flag before waking, so the woken side finds it set. The callback runs under
 * `wake_mutex_`, so it must not call back into set_waker, waker_installed or wake.
 */
#include "agent/state/interface_flags.h"

#include <utility>

namespace halvo::state {

void InterfaceFlags::set_waker(Wake wake) {
  std::lock_guard lock(wake_mutex_);
  WAKE = std::move(wake);
}

bool InterfaceFlags::waker_installed() const {
  std::lock_guard lock(wake_mutex_);
  return static_cast<bool>(WAKE);
}

void InterfaceFlags::wake() const {
  std::lock_guard lock(wake_mutex_);
  if (WAKE) WAKE();
}

void InterfaceFlags::request_shutdown() {
  SHUTDOWN.store(true);
  wake();
}

void InterfaceFlags::request_reopen() {
  REOPEN_REQUESTED.store(true);
  wake();
}

}  // namespace halvo::state
