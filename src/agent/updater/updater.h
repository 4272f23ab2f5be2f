#pragma once
// The agent's updater as the rest of the agent reaches it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "agent/state/app_state.h"
#include "agent/state/interface_flags.h"
#include "agent/updater/http.h"
#include "agent/updater/loop.h"
#include "agent/updater/platform.h"
#include "agent/updater/view.h"
#include "core/cancel.h"

namespace halvo::updater {

struct StartParts {
  std::shared_ptr<state::AppState> state;
  std::filesystem::path dir;  // the update directory ("updates" in the data directory)
  bool after_update = false;  // started by the helper after an installation
  std::unique_ptr<InstallSteps> platform;
  std::unique_ptr<HttpClient> http;
  boost::asio::any_io_executor executor;  // where the controller loop waits
  boost::asio::any_io_executor blocking;  // where ticks run
  LoopTiming timing;
  std::chrono::seconds health_delay{5};
  core::CancelToken stopping;  // cancelled by Updater::stop(); the HTTP client watches it too
};

struct Service;

// The agent's one updater, owned by the start-up: started once, then asked by the interface for its
// snapshot, its tray label and the update page commands. Every member may be called from any thread.
class Updater {
 public:
  Updater();
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Builds the controller and spawns its loop (and, after an update, the health record). A second
  // call does nothing. `flags` must outlive the updater.
  void start(StartParts parts, state::InterfaceFlags& flags);

  // For the agent's shutdown, before the runtime stops: no further tick starts and a transfer in
  // progress is abandoned, so that the runtime's blocking pool is free within about a second.
  void stop();
  // After the runtime is gone: drops the controller and the shared state it holds. view() and action()
  // answer as before start() from then on, and start() does not start it again.
  void release();

  // Nothing before start().
  std::optional<View> view() const;
  std::optional<std::string_view> tray_label() const;
  // Applies an update page command and wakes the controller; false for other words or before start().
  bool action(std::string_view word);
  // Whether the window should open to show the update offer; clears the request.
  bool take_prompt_request();

 private:
  std::shared_ptr<Service> current() const;

  mutable std::mutex mutex_;
  std::shared_ptr<Service> UPDATER;
  bool STARTED = false;
};

}  // namespace halvo::updater
