/*
 * Tests the updater's decision functions on plain values, with the time passed in as a number, so
 * no controller, network or disk is needed. The cases follow a manifest from being judged newer or
 * mandatory, through failure bookkeeping and check timing, to the view, the tray label and the
 * effect of the user's actions. Several tests change one `Inner` or `Saved` step by step, so the
 * order of their lines matters. The last test covers an `Updater` that has not been started.
 */
#include "agent/updater/decisions.h"

#include <gtest/gtest.h>

#include "agent/l10n/l10n.h"
#include "agent/updater/updater.h"

namespace halvo::updater {
namespace {

const Running kRunning{update::Version{1, 0, 0}, "linux-x86_64"};

// Builds a manifest that suits `kRunning`: its platform matches and its one artifact is for that
// platform. Tests then spoil a single property. The notes are Turkish first, then English.
update::Manifest manifest(std::string version, std::string minimum = "0.0.1") {
  update::Manifest m;
  m.platform = "linux-x86_64";
  m.version = std::move(version);
  m.minimum_version = std::move(minimum);
  m.artifacts["linux-x86_64"] = {};
  m.notes = {"Türkçe notlar", "English notes"};
  return m;
}

TEST(Decisions, NewerAndTheLockOnlyConcernThisPlatform) {
  EXPECT_TRUE(newer(manifest("1.0.1"), kRunning));
  EXPECT_FALSE(newer(manifest("1.0.0"), kRunning));
  auto other = manifest("2.0.0");
  other.platform = "macos-universal";
  EXPECT_FALSE(newer(other, kRunning));
  auto two = manifest("2.0.0");
  // A manifest must carry exactly its own platform's artifact; a second entry disqualifies it even
  // though the right one is present.
  two.artifacts["windows-x86_64"] = {};
  EXPECT_FALSE(newer(two, kRunning));

  // The lock applies when the running version is below the minimum: 1.0.0 is below 1.0.1, but a
  // minimum equal to the running version is still allowed.
  EXPECT_TRUE(lock_wanted(manifest("2.0.0", "1.0.1"), kRunning));
  EXPECT_FALSE(lock_wanted(manifest("2.0.0", "1.0.0"), kRunning));
  EXPECT_FALSE(lock_wanted(std::nullopt, kRunning));
  // Raising the minimum above the running version leaves the foreign platform as the only reason
  // for the refusal.
  other.minimum_version = "2.0.0";
  EXPECT_FALSE(lock_wanted(other, kRunning));
}

TEST(Decisions, RecordFailureCountsAndSchedules) {
  struct Case {
    const char* name;
    std::uint32_t failures_before;
    const char* attempt_before;
    Failure kind;
    bool urgent;
    std::uint32_t failures_after;
    std::uint64_t delay;
    bool final_attempt;
  };
  // The delay follows the new failure count: 900 seconds after the first failure and 3'600 from
  // the second on, or 60 and 300 when urgent. The count stops at three. A read-only location or a
  // missing installation jumps straight to three, since trying again would not help, and failures
  // of another version are not carried over.
  const Case cases[] = {
      {"first retried", 0, nullptr, Failure::Network, false, 1, 900, false},
      {"second retried", 1, "2.0.0", Failure::Disk, false, 2, 3'600, false},
      {"third retried", 2, "2.0.0", Failure::Verification, false, 3, 3'600, true},
      {"beyond three", 3, "2.0.0", Failure::Install, false, 3, 3'600, true},
      {"urgent first", 0, nullptr, Failure::Network, true, 1, 60, false},
      {"urgent second", 1, "2.0.0", Failure::Network, true, 2, 300, false},
      {"final", 0, nullptr, Failure::ReadOnlyLocation, false, 3, 3'600, true},
      {"urgent final", 0, nullptr, Failure::NotInstalled, true, 3, 300, true},
      {"another version counts from zero", 2, "1.5.0", Failure::Network, false, 1, 900, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Saved s;
    s.failures = c.failures_before;
    if (c.attempt_before) s.attempt_version = c.attempt_before;
    // An arbitrary marker: it must survive ordinary failures and be reset to 0 by the final one,
    // so that an earlier postponement no longer holds back the prompt.
    s.prompt_after = 99;
    s.pending = Pending{"2.0.0", "/a", false};
    s.just_updated = "1.0.0";
    record_failure(s, "2.0.0", c.kind, c.urgent, 1'000);
    EXPECT_EQ(s.attempt_version, "2.0.0");
    EXPECT_EQ(s.failures, c.failures_after);
    EXPECT_EQ(s.retry_at, 1'000 + c.delay);
    EXPECT_EQ(s.last_failure, c.kind);
    EXPECT_FALSE(s.pending || s.just_updated);
    EXPECT_EQ(s.prompt_after, c.final_attempt ? 0u : 99u);
  }
}

TEST(Decisions, CheckIsDueAfterSixHoursPlusJitterOrWhenTheClockWentBack) {
  Saved s;
  s.last_check = 100'000;
  EXPECT_FALSE(check_due(s, 10, 100'000 + 21'609));
  EXPECT_TRUE(check_due(s, 10, 100'000 + 21'610));
  EXPECT_FALSE(check_due(s, 10, 100'000 - 60));
  EXPECT_TRUE(check_due(s, 10, 100'000 - 61));
  // An empty record has a last check of 0, so the same sum applies: due at 21'600 + 1'799.
  EXPECT_TRUE(check_due(Saved{}, 1'799, 0 + 21'600 + 1'799));
  EXPECT_EQ(failed_check_time(100'000), 100'000 - 21'600 + 1'800);
  // Going back six hours from 5 would wrap around in unsigned arithmetic. The subtraction stops at
  // 0 instead, and adding 1'800 gives 1'800.
  EXPECT_EQ(failed_check_time(5), 1'800u);
}

TEST(Decisions, ViewAndTrayLabel) {
  l10n::set_language("en");
  Inner inner;
  inner.manifest = manifest("2.0.0");
  ViewContext context{.auto_update = false, .required = false, .turkish = false, .now = 10};
  View v = make_view(inner, kRunning, context);
  EXPECT_EQ(v.version, "2.0.0");
  EXPECT_EQ(v.notes, "English notes");
  EXPECT_TRUE(v.prompt);
  EXPECT_EQ(tray_label(v), "Update available");
  // The positional fields are `auto_update`, `required`, `turkish` and `now`; only the language
  // differs from the view above.
  EXPECT_EQ(make_view(inner, kRunning, {false, false, true, 10}).notes, "Türkçe notlar");

  // With automatic updates on, the user is not bothered until the update is prepared.
  context.auto_update = true;
  v = make_view(inner, kRunning, context);
  EXPECT_FALSE(v.prompt);
  EXPECT_EQ(tray_label(v), std::nullopt);
  inner.prepared = "2.0.0";
  EXPECT_EQ(tray_label(make_view(inner, kRunning, context)), "Update ready");
  inner.saved.attempt_version = "2.0.0";
  // Three failures of the offered version mean the updater has given up on it, so the prompt
  // returns despite automatic updates, and the label asks for a download even though `prepared` is
  // still set.
  inner.saved.failures = 3;
  inner.saved.last_failure = Failure::Disk;
  v = make_view(inner, kRunning, context);
  EXPECT_TRUE(v.gave_up && v.prompt);
  EXPECT_EQ(v.last_failure, Failure::Disk);
  EXPECT_EQ(tray_label(v), "Download the update");
  // A required update overrides the rest: its label wins over the one for giving up, and the
  // dismissible prompt is suppressed.
  context.required = true;
  v = make_view(inner, kRunning, context);
  EXPECT_FALSE(v.prompt);
  EXPECT_EQ(tray_label(v), "Update required");

  EXPECT_EQ(tray_label(std::nullopt), std::nullopt);
  // A manifest equal to the running version offers nothing, so even with `auto_update` on there is
  // no label, and the notes stay empty.
  inner.manifest = manifest("1.0.0");
  EXPECT_EQ(tray_label(make_view(inner, kRunning, {true, false, false, 10})), std::nullopt);
  EXPECT_EQ(make_view(inner, kRunning, {}).notes, "");
}

TEST(Decisions, TheUsersWords) {
  Inner inner;
  inner.saved.confirmation_version = "2.0.0";
  inner.check_outcome = CheckOutcome::Failed;
  EXPECT_TRUE(apply_action(inner, "update-now", 5));
  EXPECT_EQ(inner.request, Request::InstallNow);
  EXPECT_FALSE(inner.saved.confirmation_version || inner.check_outcome);
  EXPECT_TRUE(apply_action(inner, "update-later", 5));
  // Postponing lasts one day from the given time: 5 + 86'400 = 86'405.
  EXPECT_EQ(inner.saved.prompt_after, 5u + 86'400);
  EXPECT_EQ(inner.saved.window_prompted_at, 5u);
  EXPECT_TRUE(apply_action(inner, "update-check", 5));
  EXPECT_EQ(inner.request, Request::CheckNow);
  EXPECT_FALSE(apply_action(inner, "forget-device", 5));
}

}  // namespace
}  // namespace halvo::updater

namespace halvo::updater {
namespace {

// Every query has to give an empty or false answer without a controller behind it, so callers need
// not know whether the updater was started.
TEST(Updater, AnswersAsNotRunningBeforeStart) {
  Updater updater;
  EXPECT_FALSE(updater.view().has_value());
  EXPECT_FALSE(updater.tray_label().has_value());
  EXPECT_FALSE(updater.action("update-check"));
  EXPECT_FALSE(updater.take_prompt_request());
}

}  // namespace
}  // namespace halvo::updater
