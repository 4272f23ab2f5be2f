#pragma once
// The update controller: one tick at a time it checks for a release when one is due or asked for,
// keeps the mandatory-update lock in step with the manifest, and downloads, stages and hands over a
// newer release when the rules allow. Time comes from the given clock and every outside effect goes
// through the HTTP client, the platform's installation steps and the shared state, so that a test
// drives it with a clock moved by hand.
//
// Ticks run one at a time on a thread that may block. `action`, `view` and `take_prompt_request` come
// from the interface thread; they take the same lock, which a tick never holds across a request or an
// installation step.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/app_state.h"
#include "agent/state/interface_flags.h"
#include "agent/updater/decisions.h"
#include "agent/updater/http.h"
#include "agent/updater/platform.h"
#include "agent/updater/saved.h"
#include "agent/updater/view.h"

namespace halvo::updater {

// Unix seconds, 0 before 1970.
using WallClock = std::function<std::uint64_t()>;
std::uint64_t unix_now();

struct ControllerConfig {
  std::filesystem::path dir;  // the update directory
  Feed feed;
  Running running;
  std::uint32_t jitter = 0;   // 0 to 1799 seconds, fixed for the life of the process
  bool after_update = false;
};

class Controller {
 public:
  // Loads and settles the saved state, reads back the saved manifest, saves, and sets the lock.
  // `flags` (which must outlive the controller) tell whether the window is visible, carry the
  // shutdown request once the helper has started, and wake the interface when progress changes.
  Controller(ControllerConfig config, std::shared_ptr<state::AppState> state, Platform& platform,
             HttpClient& http, WallClock clock, state::InterfaceFlags& flags);

  void tick();
  // Applies a page command and saves; false (and nothing changed) for words that are not the updater's.
  bool action(std::string_view word);
  View view();
  // Whether the window should open to show the offer; clears the request.
  bool take_prompt_request();
  // Set once the helper has started: no further tick.
  bool stopped();

  // A copy of everything behind the lock, for tests.
  Inner inner();

 private:
  struct Target {
    update::Manifest manifest;
    std::string version;
  };

  void check(bool manual);
  // Verifies freshly downloaded manifest bytes and makes them current; false when refused.
  bool accept(const std::string& bytes, std::uint64_t now);
  void apply_lock();
  std::optional<Target> target();
  // Steps 8 to 12: whether this tick may go on to prepare and install `version`.
  bool may_proceed(const std::string& version, bool install_now, bool urgent, bool auto_update, std::uint64_t now);
  bool prepare(const Target& target);
  void install(const std::string& version, bool open_window_request);
  void fail(const std::string& version, Failure kind);
  void persist();  // callers hold the lock
  void publish_progress(std::uint8_t percent);

  ControllerConfig config_;
  std::shared_ptr<state::AppState> state_;
  Platform& platform_;
  HttpClient& http_;
  WallClock clock_;
  state::InterfaceFlags& flags_;

  std::mutex mutex_;
  Inner inner_;
};

}  // namespace halvo::updater
