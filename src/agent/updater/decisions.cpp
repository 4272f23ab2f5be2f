/*
 * Holds the updater's rules as functions of the values passed in; the time is an argument, and
 * nothing here locks or does I/O. The controller passes its guarded state and stores what they
 * change. Manifest rules decide what is offered and whether the lock is on, schedule rules work
 * through `last_check`, and failure and start-up rules keep the attempt record. `make_view`
 * condenses all this into the snapshot that `tray_label` reads.
 */
#include "agent/updater/decisions.h"

#include <algorithm>
#include <utility>

#include "agent/l10n/l10n.h"

namespace halvo::updater {
namespace {

// The manifest speaks only of this platform: one artifact, keyed by the platform it names.
bool for_this_platform(const update::Manifest& manifest, const Running& running) {
  // The size test comes before `begin()` is dereferenced, so an empty artifact map is refused
  // rather than read.
  return manifest.platform == running.platform && manifest.artifacts.size() == 1 &&
         manifest.artifacts.begin()->first == running.platform;
}

std::optional<std::string> offered(const Inner& inner, const Running& running) {
  if (inner.manifest && newer(*inner.manifest, running)) return inner.manifest->version;
  return std::nullopt;
}

// Stops at the maximum instead of wrapping, so a huge saved time cannot turn into an early one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// An unparsable version is not newer, nor is one equal to the running version.
bool newer(const update::Manifest& manifest, const Running& running) {
  if (!for_this_platform(manifest, running)) return false;
  auto version = update::Version::parse(manifest.version);
  return version && *version > running.version;
}

// Depends on the minimum version alone, not on the offered one; running exactly the minimum does
// not lock.
bool lock_wanted(const std::optional<update::Manifest>& manifest, const Running& running) {
  if (!manifest || !for_this_platform(*manifest, running)) return false;
  auto minimum = update::Version::parse(manifest->minimum_version);
  return minimum && running.version < *minimum;
}

bool check_due(const Saved& saved, std::uint32_t jitter, std::uint64_t now) {
  const std::uint64_t next = saturating_add(saved.last_check, std::uint64_t{jitter} + kCheckPeriod);
  // A last check further ahead than the slack means the clock was set back; without this test no
  // check would run until the clock caught up.
  return now >= next || saturating_add(now, kClockSlack) < saved.last_check;
}

// Returns a made-up last check time. `check_due` adds the period back, so the next check falls at
// `now` plus the retry delay and jitter. The guard keeps a small `now` from wrapping below zero.
std::uint64_t failed_check_time(std::uint64_t now) {
  return (now > kCheckPeriod ? now - kCheckPeriod : 0) + kFailedCheckRetry;
}

void record_failure(Saved& saved, std::string_view version, Failure kind, bool urgent, std::uint64_t now) {
  // Failures are counted per version, so a different release starts from zero.
  if (saved.attempt_version != version) {
    saved.attempt_version = std::string(version);
    saved.failures = 0;
  }
  std::uint64_t delay = 0;
  bool final_attempt = false;
  if (!is_retried(kind)) {
    // A failure not worth retrying uses up all attempts at once, leaving the next move to the
    // user.
    saved.failures = kGiveUp;
    delay = urgent ? 300 : 3'600;
    final_attempt = true;
  } else {
    const std::uint32_t n = saved.failures + 1;
    saved.failures = std::min(n, kGiveUp);
    // A first failure at 1000 sets the retry at 1900, or 1060 when urgent; a second at 2000 sets
    // it at 5600, or 2300.
    delay = n == 1 ? (urgent ? 60 : 900) : (urgent ? 300 : 3'600);
    final_attempt = n >= kGiveUp;
  }
  saved.last_failure = kind;
  saved.retry_at = saturating_add(now, delay);
  saved.pending.reset();
  saved.just_updated.reset();
  // Giving up ends a running "later", so the prompt can appear at once.
  if (final_attempt) saved.prompt_after = 0;
}

// Decides from the running version how the recorded installation ended. It returns the record only
// when its leftovers may be removed now.
std::optional<Pending> settle_start(Saved& saved, const Running& running, bool after_update, std::uint64_t now) {
  if (saved.feed_platform != running.platform) {
    // A record of another feed: its sequence, schedule and attempts mean nothing for this one.
    Saved fresh;
    fresh.feed_platform = running.platform;
    fresh.pending = std::move(saved.pending);
    fresh.just_updated = std::move(saved.just_updated);
    saved = std::move(fresh);
  }
  if (!saved.pending) return std::nullopt;
  // Copied because both outcomes below clear the saved record.
  Pending pending = *saved.pending;
  auto version = update::Version::parse(pending.version);
  // A running version above the pending one counts as success too.
  if (version && running.version >= *version) {
    saved.pending.reset();
    saved.attempt_version.reset();
    saved.last_failure.reset();
    saved.confirmation_version.reset();
    saved.failures = 0;
    saved.retry_at = 0;
    saved.just_updated = running.version.to_string();
    if (after_update) return std::nullopt;  // the helper still waits for this start to report healthy
    return pending;
  }
  record_failure(saved, pending.version, Failure::Install, false, now);
  return std::nullopt;
}

bool apply_action(Inner& inner, std::string_view word, std::uint64_t now) {
  if (word == "update-now" || word == "update-retry") {
    // Also covers later retries: those ticks carry no request, so a confirmation still set would
    // hold them back.
    inner.saved.confirmation_version.reset();
    inner.request = Request::InstallNow;
    inner.check_outcome.reset();
  } else if (word == "update-check") {
    inner.request = Request::CheckNow;
    inner.check_outcome.reset();
  } else if (word == "update-later" || word == "update-download") {
    inner.saved.prompt_after = saturating_add(now, kPromptPause);
    // Counts as today's prompt, so the window is not asked to open again before the pause is over.
    inner.saved.window_prompted_at = now;
  } else if (word == "update-dismiss") {
    inner.saved.just_updated.reset();
  } else {
    return false;
  }
  return true;
}

View make_view(const Inner& inner, const Running& running, const ViewContext& context) {
  const Saved& saved = inner.saved;
  View view;
  view.version = offered(inner, running);
  if (view.version) {
    view.notes = context.turkish ? inner.manifest->notes.tr : inner.manifest->notes.en;
  }
  view.just_updated = saved.just_updated;
  view.failures = view.version && saved.attempt_version == view.version ? saved.failures : 0;
  view.stage = inner.stage;
  view.progress = inner.progress;
  view.auto_update = context.auto_update;
  view.required = context.required;
  // Without the first test, no offer and nothing prepared would compare equal and show as ready.
  view.ready = view.version && inner.prepared == view.version;
  view.gave_up = view.failures >= kGiveUp;
  view.checked = saved.last_check != 0;
  view.check_outcome = inner.check_outcome;
  if (saved.failures != 0) view.last_failure = saved.last_failure;
  // A prompt needs a reason: the user found this version by hand, attempts ran out, or automatic
  // updates are off and nothing has failed yet.
  const bool wanted = (view.version && saved.confirmation_version == view.version) || view.gave_up ||
                      (!view.auto_update && view.failures == 0);
  view.prompt = !view.required && view.stage == Stage::Idle && view.version.has_value() &&
                context.now >= saved.prompt_after && wanted;
  return view;
}

// The first match wins: a required update shows even with no version on offer, and with automatic
// updates on a new version stays unmentioned until it is ready or given up.
std::optional<std::string_view> tray_label(const std::optional<View>& view) {
  if (!view) return std::nullopt;
  if (view->required) return l10n::text("Güncelleme gerekli", "Update required");
  if (!view->version) return std::nullopt;
  if (view->gave_up) return l10n::text("Güncellemeyi indir", "Download the update");
  if (view->ready) return l10n::text("Güncelleme hazır", "Update ready");
  if (view->auto_update) return std::nullopt;
  return l10n::text("Yeni güncelleme mevcut", "Update available");
}

}  // namespace halvo::updater
