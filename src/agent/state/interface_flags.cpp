#include "agent/state/interface_flags.h"

namespace halvo::desktop {
std::atomic<bool> RUNNING{false};
std::atomic<bool> HOME_VISIBLE{false};
std::atomic<bool> REOPEN_REQUESTED{false};
std::atomic<void (*)()> WAKE{nullptr};

void wake() {
  if (auto wake = WAKE.load()) wake();
}
}  // namespace halvo::desktop

namespace halvo::tray {
std::atomic<bool> SHUTDOWN{false};

void request_shutdown() {
  SHUTDOWN.store(true);
  desktop::wake();
}
}  // namespace halvo::tray
