// When the controller checks, and which manifests it accepts.

#include <gtest/gtest.h>

#include "updater/controller_fixture.h"

namespace halvo::testutil {
namespace {

using updater::CheckOutcome;

// A fresh directory holds no earlier check time, so the first tick checks at once. With a jitter
// of 100 the next check is due 21'600 + 100 = 21'700 seconds later: a tick at 21'699 sends
// nothing, one at 21'700 does.
TEST_F(ControllerTest, FirstCheckComesAtOnceThenSixHoursPlusJitterLater) {
  serve(Release{});
  start(/*jitter=*/100);
  controller->tick();
  EXPECT_EQ(checks(), 1);
  EXPECT_EQ(saved().last_check, now);

  const std::uint64_t checked = now;
  now = checked + 21'600 + 99;
  controller->tick();
  EXPECT_EQ(checks(), 1);
  now = checked + 21'600 + 100;
  controller->tick();
  EXPECT_EQ(checks(), 2);
}

TEST_F(ControllerTest, FailedCheckIsRetriedThirtyMinutesPlusJitterLater) {
  serve_manifest_error("connection refused");
  start(/*jitter=*/100);
  controller->tick();
  EXPECT_EQ(checks(), 1);
  // A failure is stored as a backdated check time, here 19'800 seconds ago. The ordinary six-hour
  // rule then comes due after 1'800 seconds plus jitter, without a separate retry field.
  EXPECT_EQ(saved().last_check, now - 21'600 + 1'800);
  EXPECT_EQ(logged("güncelleme denetlenemedi error=connection refused"), 1);

  const std::uint64_t failed = now;
  now = failed + 1'800 + 99;
  controller->tick();
  EXPECT_EQ(checks(), 1);
  now = failed + 1'800 + 100;
  controller->tick();
  EXPECT_EQ(checks(), 2);
}

// Going back 60 seconds is tolerated and 61 is not. Without this rule a clock that had once run
// far ahead would hold off checks until time caught up with the stored value.
TEST_F(ControllerTest, ClockSetBackByMoreThanAMinuteMakesTheNextTickCheck) {
  serve(Release{});
  start();
  controller->tick();
  const std::uint64_t checked = now;
  now = checked - 60;
  controller->tick();
  EXPECT_EQ(checks(), 1);
  now = checked - 61;
  controller->tick();
  EXPECT_EQ(checks(), 2);
}

TEST_F(ControllerTest, ReplayedSequenceIsRefusedAndAnEqualOneAccepted) {
  // With automatic updates on, a tick could go on to install 9.0.0; switched off, the accepted
  // manifest stays in place to be compared.
  set_auto_update(false);
  serve(Release{.version = "9.0.0", .sequence = 5});
  start();
  controller->tick();
  EXPECT_EQ(saved().highest_sequence, 5u);

  serve(Release{.version = "9.1.0", .sequence = 4});
  // The jitter is 0 here, so exactly six hours make the next check due.
  now += 21'600;
  controller->tick();
  EXPECT_EQ(logged("eski güncelleme bildirimi reddedildi sequence=4"), 1);
  EXPECT_EQ(saved().highest_sequence, 5u);
  EXPECT_EQ(controller->inner().manifest->version, "9.0.0");
  // A refused replay counts as a failed check and is retried after 1'800 seconds, although the
  // transfer itself succeeded. The manifest accepted earlier remains in use.
  EXPECT_EQ(saved().last_check, now - 21'600 + 1'800);

  serve(Release{.version = "9.2.0", .sequence = 5});
  now += 21'600;
  controller->tick();
  EXPECT_EQ(controller->inner().manifest->version, "9.2.0");
  EXPECT_EQ(saved().last_check, now);
  // The accepted bytes are kept as they came, and read back on the next start.
  start();
  EXPECT_EQ(controller->inner().manifest->version, "9.2.0");
}

TEST_F(ControllerTest, UntrustworthyManifestsAreRefused) {
  struct Case {
    const char* name;
    std::function<std::string(ControllerTest&)> body;
    const char* logged;
  };
  const Case cases[] = {
      {"expired", [](ControllerTest& t) { return signed_feed(t.key, Release{.expires_at = t.now - 1}, t.base); },
       "güncelleme bildirimi reddedildi error=manifest has expired"},
      {"tampered",
       [](ControllerTest& t) {
         std::string text = signed_feed(t.key, Release{}, t.base);
         // The search text is 11 characters long, so adding 20 lands on the tenth character of the
         // encoded payload. Swapping it for another base64 letter leaves the envelope well formed
         // but changes the signed bytes.
         const auto at = text.find("\"payload\":\"") + 20;
         text[at] = text[at] == 'A' ? 'B' : 'A';
         return text;
       },
       "güncelleme bildirimi reddedildi error="},
      {"oversize", [](ControllerTest&) { return std::string(65'537, ' '); },
       "güncelleme denetlenemedi error=manifest is too large"},
      {"another key", [](ControllerTest& t) { return signed_feed(SigningKey::generate(), Release{}, t.base); },
       "güncelleme bildirimi reddedildi error=manifest is signed with an untrusted key"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps the lines of earlier cases, and the needle for "tampered" also matches the
    // line logged for "expired". Comparing with the count taken beforehand shows that this case
    // logged its own line.
    const int before = logged(c.logged);
    http.answers[manifest_url()] = {200, c.body(*this), std::nullopt};
    // The previous case left a retry due after 1'800 seconds; six hours pass that as well as the
    // normal interval.
    now += 21'600;
    controller->tick();
    EXPECT_EQ(logged(c.logged), before + 1);
    EXPECT_FALSE(controller->inner().manifest.has_value());
    EXPECT_EQ(saved().highest_sequence, 0u);
    EXPECT_EQ(saved().last_check, now - 21'600 + 1'800);
  }
}

// Asking for a check is not consent to install. The version found is saved as awaiting
// confirmation, which holds back the download over further ticks even though automatic updates are
// on, until `update-now` arrives.
TEST_F(ControllerTest, ManualCheckNeedsConfirmationEvenWithAutomaticUpdates) {
  serve(Release{.version = "9.0.0"});
  start();
  ASSERT_TRUE(controller->action("update-check"));
  controller->tick();
  EXPECT_EQ(saved().confirmation_version, "9.0.0");
  EXPECT_TRUE(controller->take_prompt_request());
  EXPECT_FALSE(controller->inner().check_outcome.has_value());
  EXPECT_EQ(downloads(), 0);
  controller->tick();
  EXPECT_EQ(downloads(), 0);
  EXPECT_TRUE(controller->view().prompt);

  ASSERT_TRUE(controller->action("update-now"));
  // One tick carries the whole installation: download, pending record, helper start and shutdown
  // flag. The pending record is what the next start reads to tell whether the update took effect.
  controller->tick();
  EXPECT_EQ(downloads(), 1);
  EXPECT_EQ(platform.count("spawn_helper"), 1);
  EXPECT_TRUE(flags.SHUTDOWN.load());
  EXPECT_TRUE(controller->stopped());
  ASSERT_TRUE(saved().pending.has_value());
  EXPECT_EQ(saved().pending->version, "9.0.0");
  EXPECT_TRUE(saved().pending->open_window);
}

TEST_F(ControllerTest, ManualCheckReportsUpToDateOrFailed) {
  serve(Release{.version = "1.0.0"});
  start();
  ASSERT_TRUE(controller->action("update-check"));
  controller->tick();
  EXPECT_EQ(controller->view().check_outcome, CheckOutcome::UpToDate);
  EXPECT_FALSE(saved().confirmation_version.has_value());

  serve_manifest_error("timed out");
  // The clock has not moved since the last check, so it is the request that makes this one run.
  // The request also clears the old outcome at once, so the view does not show a stale result
  // while waiting for the tick.
  ASSERT_TRUE(controller->action("update-check"));
  EXPECT_FALSE(controller->view().check_outcome.has_value());
  controller->tick();
  EXPECT_EQ(controller->view().check_outcome, CheckOutcome::Failed);
}

// The false result tells the caller that the word was not handled here. A word with the updater's
// own prefix gets the same answer if it is unknown, and no request is left behind for the next
// tick.
TEST_F(ControllerTest, UnknownWordsAreNotTheUpdatersAndChangeNothing) {
  start();
  EXPECT_FALSE(controller->action("save-settings"));
  EXPECT_FALSE(controller->action("update-nonsense"));
  EXPECT_EQ(controller->inner().request, updater::Request::None);
}

}  // namespace
}  // namespace halvo::testutil
