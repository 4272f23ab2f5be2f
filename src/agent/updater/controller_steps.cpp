// The controller's steps after the check: the mandatory-update lock, and preparing, installing or
// failing an offered release.

#include <exception>
#include <utility>

#include "agent/updater/controller.h"
#include "agent/updater/transfer.h"
#include "core/log.h"

namespace halvo::updater {
namespace {
constexpr std::string_view kTarget = "halvo::updater";
}  // namespace

void Controller::apply_lock() {
  bool wanted = false;
  {
    core::MutexLock lock(mutex_);
    wanted = lock_wanted(inner_.manifest, config_.running);
  }
  if (state_->update_required() == wanted) return;
  log::info(kTarget, "zorunlu güncelleme kilidi değişti", {{"required", wanted ? "true" : "false"}});
  // The exchange tells exactly one caller that the lock came on.
  if (state_->exchange_update_required(wanted) || !wanted) return;
  state_->cancel_session(std::nullopt, "connections-disabled");
  core::MutexLock lock(mutex_);
  inner_.prompt_request = true;
}

std::optional<Controller::Target> Controller::target() {
  core::MutexLock lock(mutex_);
  if (!inner_.manifest || !newer(*inner_.manifest, config_.running)) return std::nullopt;
  return Target{*inner_.manifest, inner_.manifest->version};
}

bool Controller::may_proceed(const std::string& version, bool install_now, bool urgent, bool auto_update,
                             std::uint64_t now) {
  // Read before the lock: both take locks of the shared state.
  const bool phone = state_->connected_id().has_value();
  const bool prompt_free = state_->pairing_permit().available();
  core::MutexLock lock(mutex_);
  Saved& saved = inner_.saved;
  // A version the user found by hand waits for the user's word.
  if (!install_now && saved.confirmation_version == version) return false;
  const std::uint32_t failures = saved.attempt_version == version ? saved.failures : 0;
  // Written as a difference so that a far-future time read from the file cannot overflow.
  const bool prompted_a_day_ago = now >= saved.window_prompted_at && now - saved.window_prompted_at >= kPromptPause;
  if (!auto_update && failures == 0 && !urgent && !phone && prompt_free && now >= saved.prompt_after &&
      prompted_a_day_ago) {
    saved.window_prompted_at = now;
    inner_.prompt_request = true;
    persist();
  }
  if (!install_now && (failures >= kGiveUp || (saved.attempt_version == version && now < saved.retry_at))) {
    return false;
  }
  return install_now || auto_update;
}

bool Controller::prepare(const Target& target) {
  if (auto ready = platform_.preflight(); !ready) {
    fail(target.version, ready.error());
    return false;
  }
  auto artifact = target.manifest.artifacts.find(config_.feed.platform);
  if (artifact == target.manifest.artifacts.end()) {
    fail(target.version, Failure::Verification);
    return false;
  }
  {
    core::MutexLock lock(mutex_);
    inner_.stage = Stage::Downloading;
    inner_.progress = 0;
  }
  Outcome<void> outcome;
  try {
    auto file = download(http_, config_.dir, artifact->second, [this](std::uint8_t p) { publish_progress(p); });
    if (file) {
      {
        core::MutexLock lock(mutex_);
        inner_.stage = Stage::Preparing;
      }
      outcome = platform_.stage(config_.dir, *file, target.version);
    } else {
      outcome = failed(file.error());
    }
  } catch (const std::exception&) {
    // A preparation that breaks down instead of answering counts as a failed installation.
    outcome = failed(Failure::Install);
  }
  {
    core::MutexLock lock(mutex_);
    inner_.stage = Stage::Idle;
    if (outcome) inner_.prepared = target.version;
  }
  if (!outcome) fail(target.version, outcome.error());
  return outcome.has_value();
}

void Controller::install(const std::string& version, bool open_window_request) {
  auto app = platform_.app_path();
  if (!app) return fail(version, app.error());
  {
    core::MutexLock lock(mutex_);
    const bool open_window = open_window_request || flags_.HOME_VISIBLE.load();
    inner_.saved.pending = Pending{version, *app, open_window};
    if (auto saved = save(config_.dir, inner_.saved); !saved) {
      // Without the record the next start could not tell a finished installation from a failed one.
      log::warn(kTarget, "güncelleme durumu kaydedilemedi", {{"error", saved.error().full_text()}});
      inner_.saved.pending.reset();
      lock.unlock();
      return fail(version, Failure::Disk);
    }
    inner_.stage = Stage::Restarting;
  }
  if (auto spawned = platform_.spawn_helper(config_.dir); !spawned) return fail(version, spawned.error());
  log::info(kTarget, "güncelleme için Halvo yeniden başlatılıyor", {{"version", version}});
  {
    core::MutexLock lock(mutex_);
    inner_.stop = true;
  }
  flags_.request_shutdown();
}

void Controller::fail(const std::string& version, Failure kind) {
  log::warn(kTarget, "güncelleme denemesi başarısız; mevcut sürüm korunuyor",
            {{"failure", std::string(name(kind))}, {"version", version}});
  const bool urgent = state_->update_required();
  core::MutexLock lock(mutex_);
  record_failure(inner_.saved, version, kind, urgent, clock_());
  inner_.stage = Stage::Idle;
  inner_.prepared.reset();
  if (inner_.saved.failures >= kGiveUp) inner_.prompt_request = true;
  persist();
}

void Controller::publish_progress(std::uint8_t percent) {
  {
    core::MutexLock lock(mutex_);
    inner_.stage = Stage::Downloading;
    inner_.progress = percent;
  }
  flags_.wake();
}

}  // namespace halvo::updater
