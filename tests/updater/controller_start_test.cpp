// What the controller makes of the saved state when the agent starts.

#include <gtest/gtest.h>

#include "updater/controller_fixture.h"

namespace halvo::testutil {
namespace {

using updater::Failure;

// Version 1.0.0 starting while 2.0.0 is pending means the installation did not take effect. It is
// booked as the first failure of 2.0.0, with a retry after 900 seconds, and the pending entry goes
// away so that the next start does not count it again.
TEST_F(ControllerTest, AStartBelowThePendingVersionRecordsAFailedInstallation) {
  updater::Saved before;
  // The platform has to match the running one; otherwise the record would be dropped as belonging
  // to another feed before its pending entry mattered.
  before.feed_platform = running.platform;
  before.pending = updater::Pending{"2.0.0", "/opt/Halvo.app", true};
  before.just_updated = "0.9.0";
  ASSERT_TRUE(updater::save(updates(), before));
  start();
  const updater::Saved after = saved();
  EXPECT_FALSE(after.pending.has_value());
  EXPECT_EQ(after.attempt_version, "2.0.0");
  EXPECT_EQ(after.failures, 1u);
  EXPECT_EQ(after.last_failure, Failure::Install);
  EXPECT_EQ(after.retry_at, now + 900);
  EXPECT_FALSE(after.just_updated.has_value());
  EXPECT_TRUE(platform.cleaned.empty());
}

// Pending and running version are equal, so the start counts as success: the failure history and
// the confirmation for that version are wiped and `just_updated` is set. Both rounds share one
// directory, so the record is written anew and the cleanup list emptied each time.
TEST_F(ControllerTest, AStartAtThePendingVersionCompletesTheInstallation) {
  for (const bool after_update : {false, true}) {
    SCOPED_TRACE(after_update);
    platform.cleaned.clear();
    updater::Saved before;
    before.feed_platform = running.platform;
    before.pending = updater::Pending{"1.0.0", "/opt/Halvo.app", false};
    before.attempt_version = "1.0.0";
    before.failures = 2;
    before.last_failure = Failure::Network;
    before.confirmation_version = "1.0.0";
    ASSERT_TRUE(updater::save(updates(), before));
    start(0, after_update);
    const updater::Saved after = saved();
    EXPECT_FALSE(after.pending.has_value());
    EXPECT_EQ(after.just_updated, "1.0.0");
    EXPECT_EQ(after.failures, 0u);
    EXPECT_FALSE(after.attempt_version || after.last_failure || after.confirmation_version);
    // Right after the update the helper still watches this start; it removes its leftovers itself.
    EXPECT_EQ(platform.cleaned.size(), after_update ? 0u : 1u);
  }
}

// The sequence guard, check time and failures have meaning only for the feed they came from.
// Carrying over sequence 40 would make a new feed starting at 1 look like a replay. `just_updated`
// survives.
TEST_F(ControllerTest, ARecordOfAnotherFeedStartsAfresh) {
  updater::Saved before;
  before.feed_platform = "macos-universal";
  before.highest_sequence = 40;
  before.last_check = 5;
  before.failures = 3;
  before.attempt_version = "2.0.0";
  before.just_updated = "1.0.0";
  ASSERT_TRUE(updater::save(updates(), before));
  start();
  updater::Saved expected;
  expected.feed_platform = running.platform;
  expected.just_updated = "1.0.0";
  EXPECT_EQ(saved(), expected);
}

TEST_F(ControllerTest, ASavedManifestBelowTheReplayGuardIsIgnored) {
  serve(Release{.version = "9.0.0", .sequence = 3});
  set_auto_update(false);
  start();
  controller->tick();
  auto record = saved();
  // The stored manifest has sequence 3 and is otherwise still acceptable, so raising the guard to
  // 4 is the sole reason for dropping it.
  record.highest_sequence = 4;
  ASSERT_TRUE(updater::save(updates(), record));
  start();
  EXPECT_FALSE(controller->inner().manifest.has_value());
  EXPECT_FALSE(controller->view().version.has_value());
}

// Dismissing clears the saved record as well as the view, so the notice does not come back at the
// next start.
TEST_F(ControllerTest, JustUpdatedLastsUntilDismissed) {
  updater::Saved before;
  before.feed_platform = running.platform;
  before.pending = updater::Pending{"1.0.0", "/opt/Halvo.app", false};
  ASSERT_TRUE(updater::save(updates(), before));
  start();
  EXPECT_EQ(controller->view().just_updated, "1.0.0");
  ASSERT_TRUE(controller->action("update-dismiss"));
  EXPECT_FALSE(controller->view().just_updated.has_value());
  EXPECT_FALSE(saved().just_updated.has_value());
}

}  // namespace
}  // namespace halvo::testutil
