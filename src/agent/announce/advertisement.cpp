/*
 * Starts the announcement thread and ties its life to an Advertisement. start() moves what the
 * loop needs into a LoopConfig that refers to the state only weakly, then runs run_loop on a new
 * thread. The handle and the thread share the StopFlag, through which the handle ends the loop.
 */
#include "agent/announce/advertisement.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

#include "agent/l10n/platform_texts.h"
#include "agent/state/app_state.h"

namespace halvo::announce {

Advertisement::Advertisement(std::shared_ptr<StopFlag> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

// The old thread must be joined first: assigning over a joinable std::thread terminates the
// process.
Advertisement& Advertisement::operator=(Advertisement&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Advertisement::~Advertisement() { stop_and_join(); }

// The flag is set before joining, or the join could wait forever. A moved-from object has neither
// flag nor thread, so this does nothing there.
void Advertisement::stop_and_join() {
  if (stop_) stop_->set();
  if (thread_.joinable()) thread_.join();
}

core::Result<Advertisement> start(std::shared_ptr<state::AppState> state, std::uint16_t port,
                                  std::unique_ptr<DnsSd> dns_sd, Accessibility accessibility) {
  return start(std::move(state), port, std::move(dns_sd), std::move(accessibility), Timing{});
}

core::Result<Advertisement> start(std::shared_ptr<state::AppState> state, std::uint16_t port,
                                  std::unique_ptr<DnsSd> dns_sd, Accessibility accessibility, Timing timing) {
  // Computed once: the service keeps its name while the agent runs, even if the computer is renamed.
  std::string name = instance_name(state->identity().device_name);
  if (name.find('\0') != std::string::npos) {
    return core::fail(core::ErrorKind::Other,
                      std::string(l10n::discovery_client()) + " hizmet adı NUL karakteri içeriyor");
  }
  LoopConfig config{
      std::move(name),  port, std::weak_ptr<state::AppState>(state), std::move(accessibility), std::move(dns_sd),
      std::move(timing)};
  state.reset();
  auto stop = std::make_shared<StopFlag>();
  try {
    // The lambda is mutable so that it can move config on into run_loop; its own copy of `stop`
    // keeps the flag alive while the loop reads it.
    std::thread thread([config = std::move(config), stop]() mutable {
      ::pthread_setname_np(::pthread_self(), "halvo-bonjour");
      run_loop(std::move(config), *stop);
    });
    return Advertisement(std::move(stop), std::move(thread));
  } catch (const std::system_error& e) {
    return core::fail(core::Error::os(e.code(), "cihaz keşfi iş parçacığı başlatılamadı"));
  }
}

}  // namespace halvo::announce
