#include "agent/state/interface_flags.h"

namespace halvo::desktop {
std::atomic<bool> RUNNING{false};
std::atomic<bool> HOME_VISIBLE{false};
std::atomic<bool> REOPEN_REQUESTED{false};
}  // namespace halvo::desktop

namespace halvo::tray {
std::atomic<bool> SHUTDOWN{false};
}  // namespace halvo::tray
