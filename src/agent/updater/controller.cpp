/*
 * Runs the updater's cycle over state shared with the interface thread. Construction settles what
 * the last run left behind before any tick. Each tick then takes the pending request, checks the
 * feed if asked or due, updates the mandatory lock, and carries a newer release through the rules,
 * preparation and installation. Interface calls only change or read the guarded state, so a
 * command takes effect on a later tick.
 */
#include "agent/updater/controller.h"

#include <chrono>
#include <exception>
#include <utility>

#include "agent/l10n/l10n.h"
#include "agent/updater/transfer.h"
#include "core/log.h"
#include "update/verify.h"

namespace halvo::updater {
namespace {

constexpr std::string_view kTarget = "halvo::updater";

// A failed save is only logged, so the run continues with the state in memory.
void log_save_failure(const core::Result<void>& saved) {
  if (!saved) log::warn(kTarget, "güncelleme durumu kaydedilemedi", {{"error", saved.error().full_text()}});
}

}  // namespace

// A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
// time; it becomes 0 instead.
std::uint64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

Controller::Controller(ControllerConfig config, std::shared_ptr<state::AppState> state, InstallSteps& platform,
                       HttpClient& http, WallClock clock, state::InterfaceFlags& flags)
    : config_(std::move(config)),
      state_(std::move(state)),
      platform_(platform),
      http_(http),
      clock_(std::move(clock)),
      flags_(flags) {
  Saved saved = load_saved(config_.dir);
  if (auto done = settle_start(saved, config_.running, config_.after_update, clock_())) {
    if (!platform_.cleanup(config_.dir, *done)) {
      // Leftovers of a finished installation only take space; the next installation replaces them.
      log::info(kTarget, "güncelleme artıkları silinemedi", {{"version", done->version}});
    }
  }
  // The manifest is read after settling, because settling may replace the record and with it the
  // highest sequence passed here.
  inner_.manifest = load_manifest(config_.dir, saved.highest_sequence, config_.feed);
  if (inner_.manifest) saved.highest_sequence = inner_.manifest->sequence;
  inner_.saved = std::move(saved);
  log_save_failure(save(config_.dir, inner_.saved));
  // Needs `inner_` filled in, since the lock is decided from its manifest.
  apply_lock();
}

void Controller::tick() {
  Request request = Request::None;
  bool due = false;
  {
    core::MutexLock lock(mutex_);
    // Taking and clearing the request under one lock means it is served once; a command arriving
    // later in this tick stays for the next.
    request = std::exchange(inner_.request, Request::None);
    due = check_due(inner_.saved, config_.jitter, clock_());
  }
  if (request == Request::CheckNow || due) check(request == Request::CheckNow);
  apply_lock();

  auto found = target();
  if (!found) return;
  const bool install_now = request == Request::InstallNow;
  const bool urgent = state_->update_required();
  const bool auto_update = state_->settings().auto_update;
  if (!may_proceed(found->version, install_now, urgent, auto_update, clock_())) return;

  bool prepared = false;
  {
    core::MutexLock lock(mutex_);
    // Compared by version, so a release offered after another was prepared is prepared itself.
    // Ticks that wait below find the same version ready and do not download it again.
    prepared = inner_.prepared == found->version;
  }
  if (!prepared && !prepare(*found)) return;

  if (install_now) return install(found->version, true);
  // An urgent release skips the phone and pairing checks below.
  if (urgent) return install(found->version, false);
  // Never pull the computer from under a phone, nor from under a pairing prompt.
  if (state_->connected_id() || !state_->pairing_permit().available()) return;
  install(found->version, false);
}

// Fetches without the lock, so the interface can still read the `Checking` stage, then applies the
// whole result under one lock. A manual check also leaves an answer for the user.
void Controller::check(bool manual) {
  {
    core::MutexLock lock(mutex_);
    inner_.stage = Stage::Checking;
  }
  auto url = update::manifest_url(config_.feed.platform, config_.feed.base_url);
  core::Result<std::string> bytes = url ? fetch_manifest(http_, *url) : core::fail(url.error().to_core());
  const std::uint64_t now = clock_();

  core::MutexLock lock(mutex_);
  bool ok = false;
  if (!bytes) {
    log::info(kTarget, "güncelleme denetlenemedi", {{"error", bytes.error().full_text()}});
  } else {
    ok = accept(*bytes, now);
  }
  // Moves the next check to the shorter failure delay instead of a full period away.
  if (!ok) inner_.saved.last_check = failed_check_time(now);
  if (manual) {
    // Judged on the current manifest, which a failed check leaves in place; a manual check can
    // therefore fail and still offer the release known before.
    const bool offered = inner_.manifest && newer(*inner_.manifest, config_.running);
    if (offered) {
      // From here `may_proceed` holds this version back until the user asks to install it.
      inner_.saved.confirmation_version = inner_.manifest->version;
      inner_.saved.prompt_after = 0;
      inner_.prompt_request = true;
    } else {
      inner_.saved.confirmation_version.reset();
    }
    if (!ok) {
      inner_.check_outcome = CheckOutcome::Failed;
    } else if (offered) {
      inner_.check_outcome.reset();
    } else {
      inner_.check_outcome = CheckOutcome::UpToDate;
    }
  }
  inner_.stage = Stage::Idle;
  persist();
}

bool Controller::accept(const std::string& bytes, std::uint64_t now) {
  const Feed& feed = config_.feed;
  auto manifest = update::verify_for_platform(bytes, feed.trusted_keys, now, true, feed.platform, feed.base_url);
  if (!manifest) {
    log::warn(kTarget, "güncelleme bildirimi reddedildi", {{"error", manifest.error().text()}});
    return false;
  }
  // An equal sequence passes, since the feed serves the same manifest until the next release: with
  // 7 recorded, 7 is accepted and 6 refused.
  if (manifest->sequence < inner_.saved.highest_sequence) {
    log::warn(kTarget, "eski güncelleme bildirimi reddedildi", {{"sequence", std::to_string(manifest->sequence)}});
    return false;
  }
  // A failed write does not refuse the manifest; it still applies for this run.
  if (auto written = write_atomic(config_.dir / kManifestFile, bytes); !written) {
    log::warn(kTarget, "güncelleme bildirimi kaydedilemedi", {{"error", written.error().full_text()}});
  }
  inner_.saved.highest_sequence = manifest->sequence;
  inner_.saved.last_check = now;
  // A wait for the user's word moves on to the newer version. Left on the old one, it would no
  // longer match in `may_proceed`, and the new release could install unasked.
  if (inner_.saved.confirmation_version) {
    if (newer(*manifest, config_.running)) {
      inner_.saved.confirmation_version = manifest->version;
    } else {
      inner_.saved.confirmation_version.reset();
    }
  }
  inner_.manifest = std::move(*manifest);
  return true;
}

bool Controller::action(std::string_view word) {
  core::MutexLock lock(mutex_);
  if (!apply_action(inner_, word, clock_())) return false;
  persist();
  return true;
}

View Controller::view() {
  const bool auto_update = state_->settings().auto_update;
  // Finds the active language by seeing which text of a pair is chosen.
  const bool turkish = l10n::text("tr", "en") == "tr";
  core::MutexLock lock(mutex_);
  return make_view(inner_, config_.running, {auto_update, state_->update_required(), turkish, clock_()});
}

bool Controller::take_prompt_request() {
  core::MutexLock lock(mutex_);
  return std::exchange(inner_.prompt_request, false);
}

bool Controller::stopped() {
  core::MutexLock lock(mutex_);
  return inner_.stop;
}

Inner Controller::inner() {
  core::MutexLock lock(mutex_);
  return inner_;
}

void Controller::persist() { log_save_failure(save(config_.dir, inner_.saved)); }

}  // namespace halvo::updater
