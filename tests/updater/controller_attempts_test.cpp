// Preparing and installing an offered release: when it may happen, and what failures do.

#include <gtest/gtest.h>

#include <fstream>

#include "updater/controller_fixture.h"

namespace halvo::testutil {
namespace {

using updater::Failure;

// With nothing in the way, a single tick runs from the check to the hand-over.
TEST_F(ControllerTest, AutomaticUpdateDownloadsStagesAndHandsOver) {
  serve(Release{.version = "9.0.0"});
  start();
  controller->tick();
  EXPECT_EQ(downloads(), 1);
  ASSERT_EQ(platform.staged.size(), 1u);
  EXPECT_EQ(platform.staged[0].version, "9.0.0");
  EXPECT_EQ(platform.staged[0].archive, updates() / "download" / "Halvo.zip");
  // The exact order matters: the location is checked before anything is staged, and the helper
  // starts last, once there is something staged for it to install.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"preflight", "stage", "app_path", "spawn_helper"}));
  EXPECT_EQ(saved().pending, (updater::Pending{"9.0.0", "/opt/Halvo.app", false}));
  EXPECT_EQ(controller->inner().stage, updater::Stage::Restarting);
  // The controller does not end the process itself; it raises this flag after the helper has been
  // started.
  EXPECT_TRUE(flags.SHUTDOWN.load());
  EXPECT_EQ(logged("güncelleme için Halvo yeniden başlatılıyor version=9.0.0"), 1);
}

TEST_F(ControllerTest, WithAPhoneInSessionTheUpdateIsPreparedButInstalledOnlyOnceItLeaves) {
  serve(Release{.version = "9.0.0"});
  // Claimed before the first tick, so the session is already open when the update becomes ready.
  auto claim = state->claim("phone-1");
  ASSERT_TRUE(claim.has_value());
  start();
  controller->tick();
  EXPECT_EQ(platform.staged.size(), 1u);
  EXPECT_EQ(controller->view().ready, true);
  EXPECT_EQ(platform.count("spawn_helper"), 0);

  // A second tick with the phone still connected must not install either.
  controller->tick();
  EXPECT_EQ(platform.count("spawn_helper"), 0);
  state->release_claim("phone-1", claim->session_id);
  controller->tick();
  EXPECT_EQ(platform.count("spawn_helper"), 1);
  // Three ticks, but one download and one staging: the installation uses what was prepared while
  // the phone was connected.
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(platform.staged.size(), 1u);
}

TEST_F(ControllerTest, AnOpenPairingPromptAlsoHoldsTheInstallationBack) {
  serve(Release{.version = "9.0.0"});
  auto permit = state->pairing_permit().try_take();
  start();
  controller->tick();
  EXPECT_EQ(platform.count("spawn_helper"), 0);
  // Dropping the permit stands for the prompt being closed, and the next tick installs.
  permit.reset();
  controller->tick();
  EXPECT_EQ(platform.count("spawn_helper"), 1);
}

TEST_F(ControllerTest, ThreeNetworkFailuresStopAutomaticAttempts) {
  serve(Release{.version = "9.0.0"});
  http.answers[artifact_url()].error = "connection reset";
  start();
  // The waits after the first and the second failure: 15 minutes, then an hour.
  const std::uint64_t delays[] = {900, 3'600};
  controller->tick();
  // Each round ticks one second before the retry time and again exactly on it. With the first tick
  // that makes five, yet three downloads are counted below, so the early ticks fetched nothing.
  for (std::uint64_t delay : delays) {
    EXPECT_EQ(saved().retry_at, now + delay);
    now += delay - 1;
    controller->tick();
    now += 1;
    controller->tick();
  }
  EXPECT_EQ(downloads(), 3);
  EXPECT_EQ(saved().failures, 3u);
  EXPECT_EQ(saved().last_failure, Failure::Network);
  EXPECT_TRUE(controller->take_prompt_request());
  EXPECT_TRUE(controller->view().gave_up);
  EXPECT_EQ(logged("güncelleme denemesi başarısız; mevcut sürüm korunuyor failure=network version=9.0.0"), 3);

  // Far beyond the last wait, so it is the failure count that holds the attempts back, not the
  // time.
  now += 100'000;
  controller->tick();
  EXPECT_EQ(downloads(), 3);
  // Only the user starts it again.
  ASSERT_TRUE(controller->action("update-retry"));
  controller->tick();
  EXPECT_EQ(downloads(), 4);
}

TEST_F(ControllerTest, AFinalFailureStopsAttemptsAtOnce) {
  serve(Release{.version = "9.0.0"});
  platform.preflight_result = Failure::ReadOnlyLocation;
  start();
  controller->tick();
  // One failure of this kind sets the count straight to 3, the value at which the network failures
  // above gave up. Nothing was downloaded, because the preflight comes first.
  EXPECT_EQ(saved().failures, 3u);
  EXPECT_EQ(saved().retry_at, now + 3'600);
  EXPECT_EQ(saved().last_failure, Failure::ReadOnlyLocation);
  EXPECT_EQ(downloads(), 0);
  now += 100'000;
  // The retry time has long passed, but the preflight count stays at 1.
  controller->tick();
  EXPECT_EQ(platform.count("preflight"), 1);
}

TEST_F(ControllerTest, MandatoryUpdateRetriesAfterOneMinuteThenFiveMinutes) {
  serve(Release{.version = "9.0.0", .minimum_version = "2.0.0"});
  http.answers[artifact_url()].error = "connection reset";
  start();
  controller->tick();
  EXPECT_TRUE(state->update_required());
  // A required update waits 60 and then 300 seconds, where an optional one waits 900 and then
  // 3,600.
  EXPECT_EQ(saved().retry_at, now + 60);
  now += 60;
  controller->tick();
  EXPECT_EQ(saved().retry_at, now + 300);
  EXPECT_EQ(downloads(), 2);
}

TEST_F(ControllerTest, UnwritableStateAtInstallStartsNoHelperAndCountsAsDisk) {
  serve(Release{.version = "9.0.0"});
  // Started before the path is blocked, so the writes that fail are those made during the tick.
  start();
  // A directory where state.json belongs: no record can be renamed into its place.
  std::filesystem::remove(updates() / "state.json");
  std::filesystem::create_directories(updates() / "state.json" / "blocker");
  controller->tick();
  EXPECT_EQ(platform.count("spawn_helper"), 0);
  EXPECT_FALSE(flags.SHUTDOWN.load());
  // Read from the controller's memory, since the failure itself cannot be written to disk.
  const updater::Inner inner = controller->inner();
  EXPECT_EQ(inner.saved.last_failure, Failure::Disk);
  EXPECT_EQ(inner.saved.failures, 1u);
  // The pending record must not survive a failed save, or a later start would take the
  // installation as attempted.
  EXPECT_FALSE(inner.saved.pending.has_value());
  EXPECT_EQ(inner.stage, updater::Stage::Idle);
}

TEST_F(ControllerTest, ABrokenStagingStepCountsAsAFailedInstallation) {
  serve(Release{.version = "9.0.0"});
  platform.stage_result = Failure::Verification;
  start();
  controller->tick();
  EXPECT_EQ(saved().last_failure, Failure::Verification);
  // The download went through, but a release that failed staging must not be shown as ready or
  // reach the helper.
  EXPECT_FALSE(controller->view().ready);
  EXPECT_EQ(platform.count("spawn_helper"), 0);
}

TEST_F(ControllerTest, WithoutAutomaticUpdatesTheWindowIsOfferedOnceADay) {
  set_auto_update(false);
  serve(Release{.version = "9.0.0"});
  start();
  controller->tick();
  EXPECT_TRUE(controller->take_prompt_request());
  // The prompt time is saved, and the day until the next prompt counts from it.
  EXPECT_EQ(saved().window_prompted_at, now);
  EXPECT_EQ(downloads(), 0);
  EXPECT_TRUE(controller->view().prompt);

  ASSERT_TRUE(controller->action("update-later"));
  EXPECT_FALSE(controller->view().prompt);
  // One second short of a day gives no new prompt; the next second completes the 86,400 and does.
  now += 86'399;
  controller->tick();
  EXPECT_FALSE(controller->take_prompt_request());
  now += 1;
  controller->tick();
  EXPECT_TRUE(controller->take_prompt_request());
}

TEST_F(ControllerTest, MandatoryLockEndsTheSessionRefusesPhonesAndLiftsWithTheManifest) {
  set_auto_update(false);
  auto claim = state->claim("phone-1");
  ASSERT_TRUE(claim.has_value());
  serve(Release{.version = "9.0.0", .minimum_version = "2.0.0", .sequence = 1});
  start();
  controller->tick();
  EXPECT_TRUE(state->update_required());
  // The lock acts on the session already open as well as on new ones: its claim is cancelled and
  // the reason recorded.
  EXPECT_TRUE(claim->cancel.is_cancelled());
  EXPECT_EQ(state->session_end_reason("phone-1", claim->session_id), "connections-disabled");
  EXPECT_FALSE(state->admitted());
  EXPECT_TRUE(controller->take_prompt_request());
  EXPECT_TRUE(controller->view().required);
  EXPECT_EQ(updater::tray_label(controller->view()), "Update required");
  EXPECT_EQ(logged("zorunlu güncelleme kilidi değişti required=true"), 1);
  // Phone-1 gives up its claim first, so the refusal of phone-2 is due to the lock and not to a
  // session still held.
  state->release_claim("phone-1", claim->session_id);
  EXPECT_FALSE(state->claim("phone-2").has_value());

  serve(Release{.version = "9.0.0", .minimum_version = "1.0.0", .sequence = 2});
  // Six hours later the next tick reads the feed again; the new manifest has a higher sequence and
  // a lower minimum version, which lifts the lock.
  now += 21'600;
  controller->tick();
  EXPECT_FALSE(state->update_required());
  EXPECT_TRUE(state->claim("phone-2").has_value());
  EXPECT_EQ(logged("zorunlu güncelleme kilidi değişti required=false"), 1);
}

TEST_F(ControllerTest, TheLockComesBackAtStartFromTheSavedManifest) {
  serve(Release{.version = "9.0.0", .minimum_version = "2.0.0"});
  set_auto_update(false);
  start();
  controller->tick();
  // Clears the lock as a new process would find it. No tick follows the second start, so start()
  // itself has to set it again.
  state->exchange_update_required(false);
  start();
  EXPECT_TRUE(state->update_required());
}

}  // namespace
}  // namespace halvo::testutil
