// The helper's whole run, in this process with short waits: swap and health, rollback of a new
// version that exits or stays silent, and a refused update that keeps the current version.

#include "agent/updater/install/helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "updater/install/platform_fixture.h"

namespace halvo::updater::platform {
namespace {

namespace fs = std::filesystem;

// Stands in for the real lock: take succeeds at once and keeps the wait it was asked for, so a
// test can tell the helper's first acquisition from the one before a rollback.
class RecordingLock final : public HelperLock {
 public:
  core::Result<void> take(std::chrono::milliseconds wait) override {
    waits.push_back(wait);
    held = true;
    return {};
  }
  void release() override { held = false; }
  std::vector<std::chrono::milliseconds> waits;
  bool held = false;
};

class Helper : public InstalledBundle {
 protected:
  void SetUp() override {
    InstalledBundle::SetUp();
    // The installed 0.1.12 only records how it was started.
    ASSERT_NO_FATAL_FAILURE(await_installation(script("0.1.12", "")));
    context.installer = installer;
    context.update_dir = updates;
    // The context holds only a pointer, so the lock has to live as long as the context; both are
    // members of this fixture.
    context.lock = &lock;
    context.running = {*update::Version::parse("0.1.12"), build_feed().platform};
    context.feed = build_feed();
    context.timing = {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), std::chrono::milliseconds(1500),
                      std::chrono::milliseconds(20)};
    // A fixed clock, so that times the helper derives from it are the same in every run.
    context.now = [] { return std::uint64_t{1'800'000'000}; };
  }

  // A bundle script that appends "<version> <arguments>" to the launch log, then runs `then`.
  std::string script(const std::string& version, const std::string& then) {
    // The self-test branch exits before the line that writes the log, so a self-test does not
    // count as a launch. The shell expands "$@" when it starts: a 0.1.12 script run with
    // --background appends "0.1.12 --background".
    return "#!/bin/sh\nif [ \"$1\" = --update-self-test ]; then echo " + version + "; exit 0; fi\necho " + version +
           " \"$@\" >> '" + launches().string() + "'\n" + then + "\n";
  }
  fs::path launches() { return dir.path() / "launches.log"; }

  // Stages a 0.1.13 whose start after the update runs `then`.
  void stage_new(const std::string& then) {
    testing::BundleContent content;
    // The log line comes before `then`, so the launch is recorded even when `then` exits or
    // replaces the shell.
    content.body = "echo 0.1.13 \"$@\" >> '" + launches().string() + "'\n" + then;
    ASSERT_TRUE(stage(installer, updates, candidate_archive(content), "0.1.13"));
  }

  // The launch log once it holds `lines` lines; the relaunched agent is not waited for.
  std::string launched(std::size_t lines) { return testing::read_lines(launches(), lines, std::chrono::seconds(5)); }

  // Reads the version from the bundle's page, which shows a swap without starting the program.
  std::string installed_version() { return testing::read_text(installed / "Contents/Resources/page.html"); }

  RecordingLock lock;
  HelperContext context;
};

TEST_F(Helper, SwapsStartsTheNewVersionAndCleansUpOnceItIsHealthy) {
  stage_new("printf 0.1.13 > '" + (updates / kHealthFile).string() + "'; sleep 1");
  testing::write_text(updates / kHealthFile, "0.1.12");  // a stale record from an earlier update
  ASSERT_TRUE(helper_entry(context));
  EXPECT_EQ(installed_version(), "<p>0.1.13</p>\n");
  // Read without waiting: the new version logs its start before it writes the health file the
  // helper waits for.
  EXPECT_EQ(testing::read_text(launches()), "0.1.13 --background --after-update\n");
  EXPECT_FALSE(fs::exists(installed.parent_path() / kIncomingName));
  EXPECT_FALSE(fs::exists(updates / "stage"));
  // A single entry means the lock was taken once, with the ordinary wait, and not again for a
  // rollback.
  EXPECT_EQ(lock.waits, std::vector<std::chrono::milliseconds>{context.timing.lock_wait});
  EXPECT_FALSE(lock.held);
  EXPECT_EQ(load_saved(updates).failures, 0u);
}

TEST_F(Helper, RollsBackANewVersionThatExitsOrStaysSilent) {
  // The first script ends without a health record. The second stays alive but silent; exec makes
  // the sleep the started process itself instead of a child of the shell.
  for (const char* then : {"exit 0", "exec sleep 30"}) {
    SCOPED_TRACE(then);
    Saved saved = load_saved(updates);
    // The first round clears the pending update and records a failure, so the record is put back
    // before the next one. The highest sequence is left as loaded.
    saved.pending = pending();
    saved.failures = 0;
    saved.attempt_version.reset();
    ASSERT_TRUE(save(updates, saved));
    // Drops the first round's lines, so that the count of two below covers this round alone.
    fs::remove(launches());
    stage_new(then);
    ASSERT_TRUE(helper_entry(context));
    EXPECT_EQ(installed_version(), "<p>0.1.12</p>\n");
    EXPECT_FALSE(fs::exists(installed.parent_path() / kIncomingName));
    // The restored version is started without --after-update, and launched polls because the
    // helper does not wait for that last start to write its line.
    EXPECT_EQ(launched(2), "0.1.13 --background --after-update\n0.1.12 --background\n");
    const Saved after = load_saved(updates);
    EXPECT_EQ(after.attempt_version, "0.1.13");
    EXPECT_EQ(after.failures, 1u);
    EXPECT_EQ(after.last_failure, Failure::Install);
    EXPECT_EQ(after.pending, std::nullopt);
    // The waits of both rounds pile up in one vector, so only the latest is compared.
    EXPECT_EQ(lock.waits.back(), context.timing.rollback_lock_wait);
    EXPECT_FALSE(lock.held);
  }
}

TEST_F(Helper, KeepsTheCurrentVersionWhenTheManifestDoesNotMatch) {
  stage_new("exit 0");
  // The manifest now offers 0.1.14 under sequence 6 while 0.1.13 is staged and pending.
  testing::write_manifest(updates / kManifestFile, "0.1.14", 6);
  // A refused update is still a completed run: the reason goes into the saved record, not into the
  // result.
  ASSERT_TRUE(helper_entry(context));
  EXPECT_EQ(installed_version(), "<p>0.1.12</p>\n");
  EXPECT_EQ(launched(1), "0.1.12 --background\n");
  EXPECT_EQ(load_saved(updates).last_failure, Failure::Verification);
}

TEST_F(Helper, KeepsTheCurrentVersionWhenTheStagedBundleWasChanged) {
  stage_new("exit 0");
  // The manifest still matches here, so the refusal has to come from checking the staged files
  // again.
  testing::write_text(updates / "stage/Halvo.app/Contents/Resources/page.html", "<p>evil</p>\n");
  ASSERT_TRUE(helper_entry(context));
  EXPECT_EQ(installed_version(), "<p>0.1.12</p>\n");
  EXPECT_EQ(load_saved(updates).last_failure, Failure::Verification);
}

TEST_F(Helper, FailsWithoutAPendingUpdate) {
  // A default record has no pending update and replaces the one written in SetUp.
  ASSERT_TRUE(save(updates, Saved{}));
  const auto result = helper_entry(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "no pending update");
  // No log means that nothing was started, not even the installed version.
  EXPECT_FALSE(fs::exists(launches()));
}

}  // namespace
}  // namespace halvo::updater::platform
