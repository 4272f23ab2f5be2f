#pragma once
// The update controller: one tick at a time it checks for a release when one is due or asked for,
// keeps the mandatory-update lock in step with the manifest, and downloads, stages and hands over a
// newer release when the rules allow. Time comes from the given clock and every outside effect goes
// through the HTTP client, the platform's installation steps and the shared state, so that a test
// drives it with a clock moved by hand.
//
// Ticks run one at a time on a thread that may block. `action`, `view` and `take_prompt_request` come
// from the interface thread; they take the same lock, which a tick never holds across a request or an
// installation step (everything of `inner_` is read and written under it, as clang's thread-safety
// analysis checks).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "core/mutex.h"
#include "core/thread_annotations.h"

namespace halvo::updater {

// Unix seconds, 0 before 1970.
using WallClock = std::function<std::uint64_t()>;
std::uint64_t unix_now();

struct ControllerConfig {
  std::filesystem::path dir;  // the update directory
  Feed feed;
  Running running;
  std::uint32_t jitter = 0;  // 0 to 1799 seconds, fixed for the life of the process
  bool after_update = false;
};

class Controller {
 public:
  // Loads and settles the saved state, reads back the saved manifest, saves, and sets the lock.
  // `flags` (which must outlive the controller) tell whether the window is visible, carry the
  // shutdown request once the helper has started, and wake the interface when progress changes.
  Controller(ControllerConfig config, std::shared_ptr<state::AppState> state, InstallSteps& platform, HttpClient& http,
             WallClock clock, state::InterfaceFlags& flags);

  void tick() HALVO_EXCLUDES(mutex_);
  // Applies a page command and saves; false (and nothing changed) for words that are not the updater's.
  bool action(std::string_view word) HALVO_EXCLUDES(mutex_);
  View view() HALVO_EXCLUDES(mutex_);
  // Whether the window should open to show the offer; clears the request.
  bool take_prompt_request() HALVO_EXCLUDES(mutex_);
  // Set once the helper has started: no further tick.
  bool stopped() HALVO_EXCLUDES(mutex_);

  // A copy of everything behind the lock, for tests.
  Inner inner() HALVO_EXCLUDES(mutex_);

 private:
  struct Target {
    update::Manifest manifest;
    std::string version;
  };

  void check(bool manual);
  // Verifies freshly downloaded manifest bytes and makes them current; false when refused.
  bool accept(const std::string& bytes, std::uint64_t now) HALVO_REQUIRES(mutex_);
  void apply_lock();
  std::optional<Target> target();
  // Whether this tick may go on to prepare and install `version`, by these rules in order:
  // - a version the user found by hand waits for the user's word;
  // - without automatic updates the window is asked to open, at most once a day and not while a
  //   "later" holds, unless a phone is in control, a pairing prompt is up, the version has failed
  //   before or the release is urgent;
  // - a version that failed waits for its retry time, and after kGiveUp failures for the user;
  // - otherwise it goes on when the user asked for it or automatic updates are on.
  bool may_proceed(const std::string& version, bool install_now, bool urgent, bool auto_update, std::uint64_t now);
  bool prepare(const Target& target);
  void install(const std::string& version, bool open_window_request);
  void fail(const std::string& version, Failure kind);
  void persist() HALVO_REQUIRES(mutex_);
  void publish_progress(std::uint8_t percent);

  ControllerConfig config_;
  std::shared_ptr<state::AppState> state_;
  InstallSteps& platform_;
  HttpClient& http_;
  WallClock clock_;
  state::InterfaceFlags& flags_;

  core::Mutex mutex_;
  Inner inner_ HALVO_GUARDED_BY(mutex_);
};

}  // namespace halvo::updater
