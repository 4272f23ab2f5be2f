#pragma once
// Starting and withdrawing the agent's DNS-SD announcement: one service of type "_halvo._tcp" whose
// TXT record follows the shared state, kept by a thread of its own ("halvo-bonjour").

#include <cstdint>
#include <memory>
#include <thread>

#include "agent/announce/announce_loop.h"
#include "agent/announce/dns_sd.h"
#include "agent/announce/properties.h"
#include "core/error.h"

namespace halvo::state {
class AppState;
}

namespace halvo::announce {

// The running announcement. Dropping it sets the stop flag and waits for the thread, which wakes
// from its wait at once and withdraws the service on its way out.
class Advertisement {
 public:
  Advertisement(std::shared_ptr<StopFlag> stop, std::thread thread);
  Advertisement(Advertisement&&) noexcept = default;
  Advertisement& operator=(Advertisement&& other) noexcept;
  Advertisement(const Advertisement&) = delete;
  Advertisement& operator=(const Advertisement&) = delete;
  ~Advertisement();

 private:
  void stop_and_join();

  std::shared_ptr<StopFlag> stop_;
  std::thread thread_;
};

// Starts announcing the agent of `state` on `port` through `dns_sd`. `accessibility` answers whether
// input may be injected right now (empty: always). Registration failures do not fail the start: the
// thread logs them and keeps retrying. Fails only when the thread cannot be started.
core::Result<Advertisement> start(std::shared_ptr<state::AppState> state, std::uint16_t port,
                                  std::unique_ptr<DnsSd> dns_sd, Accessibility accessibility);
// The same with the loop's timing given (tests).
core::Result<Advertisement> start(std::shared_ptr<state::AppState> state, std::uint16_t port,
                                  std::unique_ptr<DnsSd> dns_sd, Accessibility accessibility, Timing timing);

}  // namespace halvo::announce
