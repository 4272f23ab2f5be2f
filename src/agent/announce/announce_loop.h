#pragma once
// The announcement thread's loop: registers the service, keeps its TXT record equal to the state's
// properties, and after any failure logs it (once per distinct text), releases the registration and
// tries again a little later. Ends when the stop flag is set or the state is gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agent/announce/dns_sd.h"
#include "agent/announce/properties.h"
#include "agent/announce/stop_flag.h"

namespace halvo::state {
class AppState;
}

namespace halvo::announce {

using Clock = std::chrono::steady_clock;

// When the loop acts. The defaults are the agent's; tests shorten the waits and bring their own clock.
struct Timing {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The wait for a retry, in one piece. Empty: sleep until the time has passed or the stop flag is
  // set.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds retry{2000};  // after a failure
  // While input may not be injected, how often the loop asks again: nothing announces a grant. Every
  // other change of the TXT record wakes the loop itself (the state's watcher, a lock's end), and the
  // stop flag cuts any wait short.
  std::chrono::milliseconds wait{500};
};

struct LoopConfig {
  std::string instance_name;
  std::uint16_t port = 0;
  // Weak, so that the announcement never keeps the state alive. Besides reading it, the loop tells it
  // the name phones see.
  std::weak_ptr<state::AppState> state;
  Accessibility accessibility;
  std::unique_ptr<DnsSd> dns_sd;
  Timing timing;
};

// Runs on the calling thread until `stop` is set or the state has been released; releases the
// registration (withdrawing the service) before returning.
void run_loop(LoopConfig config, const StopFlag& stop);

}  // namespace halvo::announce
