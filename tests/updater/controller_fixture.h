/*
 * Sets up one isolated updater environment per test. The constructor fixes the language, the
 * trusted key and the log position, `serve` scripts what the HTTP client answers, and `start`
 * builds a controller over both. A test then moves `now`, calls `tick`, and reads the result from
 * the controller, from the record saved on disk, or from counts of requested URLs and log lines.
 * `controller` is null until `start` has run.
 */
#pragma once
// A controller over a temporary update directory, the real shared state, a scripted HTTP client, a
// recording platform and a clock that only the test moves.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/l10n/l10n.h"
#include "agent/state/interface_flags.h"
#include "agent/updater/controller.h"
#include "core/crypto.h"
#include "fakes/recording_install_steps.h"
#include "fakes/scripted_http.h"
#include "state/state_harness.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/feed.h"

namespace halvo::testutil {

class ControllerTest : public ::testing::Test {
 public:
  ControllerTest() {
    keys_.push_back(key.public_base64());
    // These views point into the strings of `keys_`, so `keys_` has to be filled first and must
    // not change while a feed built from the views is in use.
    key_views_.assign(keys_.begin(), keys_.end());
    l10n::set_language("en");
    set_auto_update(true);
    log_mark_ = logged_text().size();
  }
  std::filesystem::path updates() const { return tmp.path() / "updates"; }
  updater::Feed feed() const { return {key_views_, base, std::string(update::build::kPlatform)}; }

  // Calling this again stands for a restart of the agent: the controller is new, while the update
  // directory, the settings, the scripted answers and the request counts carry over.
  void start(std::uint32_t jitter = 0, bool after_update = false) {
    updater::ControllerConfig config{updates(), feed(), running, jitter, after_update};
    controller = std::make_unique<updater::Controller>(
        config, state, platform, http, [this] { return now; }, flags);
  }

  void set_auto_update(bool on) {
    auto s = state->settings();
    s.auto_update = on;
    state->update_settings(s);
  }

  // Serves `release` as the feed's manifest, with an artifact of `bytes` bytes that match it.
  void serve(Release release, std::size_t artifact_bytes = 3'000) {
    // The size and hash given in `release` are overwritten from this body, so the signed manifest
    // describes exactly the bytes served.
    const std::string body(artifact_bytes, 'z');
    release.size = body.size();
    release.sha256 = core::sha256_hex(core::as_bytes(body));
    http.answers[manifest_url()] = {200, signed_feed(key, release, base), std::nullopt};
    http.answers[base + artifact_path_of(release)] = {200, body, std::nullopt};
    served = release;
  }
  void serve_manifest_error(std::string error) { http.answers[manifest_url()] = {200, "", std::move(error)}; }

  std::string manifest_url() const { return base + manifest_path(); }
  // Follows the release last passed to `serve`, so `downloads` stops counting an earlier release
  // once another is served.
  std::string artifact_url() const { return base + artifact_path_of(served); }
  int checks() const { return http.count(manifest_url()); }
  int downloads() const { return http.count(artifact_url()); }

  // How often `needle` was logged by this test.
  int logged(std::string_view needle) const {
    const std::string text = logged_text().substr(log_mark_);
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  updater::Saved saved() const { return updater::load_saved(updates()); }

  state::InterfaceFlags flags;
  halvo::testing::TempDir tmp;
  StateHarness harness;
  std::shared_ptr<state::AppState> state = harness.make();
  fakes::ScriptedHttp http;
  fakes::RecordingInstallSteps platform;
  SigningKey key = SigningKey::generate();
  std::string base = "https://updates.test";
  updater::Running running{update::Version{1, 0, 0}, std::string(update::build::kPlatform)};
  // Lies 1'000 seconds after the default issue time, well inside a default release's thirty days
  // of validity.
  std::uint64_t now = kIssued + 1'000;
  std::unique_ptr<updater::Controller> controller;
  Release served;

 private:
  std::size_t log_mark_ = 0;
  std::vector<std::string> keys_;
  std::vector<std::string_view> key_views_;
};

}  // namespace halvo::testutil
