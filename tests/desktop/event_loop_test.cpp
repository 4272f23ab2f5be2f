/*
 * Each test starts the loop in the foreground or background, sends it page messages, menu clicks,
 * flags or queued pairing requests, and checks what reached the fake platform. Menu clicks, flags
 * and queued requests are only stored when a test sets them, so a `step` must follow before the
 * loop acts on them; messages are handled within the call. Pairing tests follow a request from the
 * queue to its window and on to the answer in its future.
 */
#include "agent/desktop/event_loop.h"

#include <gtest/gtest.h>

#include <future>

#include "desktop/event_loop_fixture.h"

namespace halvo::desktop {
namespace {

// The page says it is ready twice, but the window is revealed once; until the first message it
// exists unrevealed.
TEST_F(EventLoopTest, OpensTheMainWindowAtStartAndShowsItOnTheFirstReadyOnly) {
  start();
  ASSERT_EQ(platform.panels.size(), 1u);
  EXPECT_TRUE(main_panel()->kind.is_main());
  EXPECT_EQ(main_panel()->reveals, 0);
  message("home:ready");
  message("home:ready");
  EXPECT_EQ(main_panel()->reveals, 1);
  step(500ms);
  EXPECT_TRUE(flags.HOME_VISIBLE.load());
}

TEST_F(EventLoopTest, BackgroundStartKeepsTheWindowClosedUntilTheMenuOpensIt) {
  start(/*background=*/true);
  EXPECT_TRUE(platform.panels.empty());
  platform.menu->clicks.push_back("open");
  step();
  EXPECT_EQ(platform.panels.size(), 1u);
}

TEST_F(EventLoopTest, AReopenRequestFromAnotherStartBringsTheWindowForward) {
  start(true);
  flags.REOPEN_REQUESTED.store(true);
  step();
  ASSERT_EQ(platform.panels.size(), 1u);
  message("home:ready");
  // Stands for a window the user has hidden. The ready message gave the first reveal, so the
  // second reopen request brings the count to 2.
  main_panel()->visible = false;
  flags.REOPEN_REQUESTED.store(true);
  step();
  EXPECT_EQ(main_panel()->reveals, 2);
  EXPECT_FALSE(flags.REOPEN_REQUESTED.load());
}

TEST_F(EventLoopTest, AStatusItemThatCannotBeBuiltEndsTheLoopWithItsError) {
  // Set before `start`, because the status item is built while the Start event is handled.
  platform.fail_status_item = true;
  start();
  EXPECT_TRUE(loop->exiting());
  ASSERT_TRUE(loop->start_error());
  EXPECT_EQ(loop->start_error()->text(), "no tray");
}

TEST_F(EventLoopTest, PairMessagesMustCarryThePendingRequestsNumber) {
  start(true);
  auto answer = queue_request(8);
  step();
  ASSERT_EQ(platform.panels.size(), 1u);
  EXPECT_EQ(platform.panels[0]->kind.pairing, 8u);
  // In turn: another request's number, trailing characters, a negative number, no verb and no
  // number. `EXPECT_FALSE` on the optional checks that there is no answer yet, not that the answer
  // is false.
  for (const char* ignored : {"pair:7:yes", "pair:8x:yes", "pair:-8:yes", "pair:8", "pair::yes"}) {
    SCOPED_TRACE(ignored);
    message(ignored);
    EXPECT_FALSE(answer_of(answer));
  }
  // A leading plus still parses as 8, so this one is accepted.
  message("pair:+8:yes");
  EXPECT_EQ(answer_of(answer), true);
  EXPECT_TRUE(platform.panels[0]->closed);
}

TEST_F(EventLoopTest, EveryWayOfDecliningAnswersFalseAndClosesTheWindow) {
  start();
  struct Case {
    std::string name;
    std::function<void(std::uint64_t)> decline;
  };
  const Case cases[] = {
      {"no", [&](std::uint64_t id) { message("pair:" + std::to_string(id) + ":no"); }},
      {"native close",
       [&](std::uint64_t) {
         loop->handle({EventKind::ClosePairing, {}}, now);
       }},
      {"connections off", [&](std::uint64_t) { message("home:connection"); }},
  };
  std::uint64_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case begins with connections on; the last one needs that for `home:connection` to
    // switch them off.
    state->set_connections_switch(true);
    message("home:ready");
    auto answer = queue_request(++id);
    step();
    // The main window is the first panel, so the newest one is this request's pairing window.
    ASSERT_FALSE(platform.panels.back()->closed);
    c.decline(id);
    EXPECT_EQ(answer_of(answer), false);
    EXPECT_TRUE(platform.panels.back()->closed);
  }
}

TEST_F(EventLoopTest, SwitchingConnectionsOffEmptiesTheQueue) {
  start();
  message("home:ready");
  auto shown = queue_request(1);
  step();
  // No `step` follows, so this request is still in the queue when connections go off, while the
  // first already has its window.
  auto waiting = queue_request(2);
  message("home:connection");
  EXPECT_EQ(answer_of(shown), false);
  EXPECT_EQ(answer_of(waiting), false);
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(state->connections_enabled());
}

// Time left is rounded up to whole seconds, so 00:00 is never shown while the request is open, and
// the text is sent only when it changes. Reaching the deadline exactly is enough to refuse.
TEST_F(EventLoopTest, CountdownRunsOnceThePageIsReadyAndTheWindowClosesAtTheDeadline) {
  start(true);
  auto answer = queue_request(3, 120s);
  step(0ms);
  auto panel = platform.panels.at(0);
  step(200ms);
  EXPECT_TRUE(panel->evals.empty());  // not ready for updates yet
  message("pair:3:ready");
  message("pair:3:countdown-ready");
  step(0ms);
  EXPECT_TRUE(contains(panel->evals, "textContent=\"02:00\";"));  // 119.8 s left, rounded up
  const auto sent = panel->evals.size();
  step(100ms);
  EXPECT_EQ(panel->evals.size(), sent);  // same text: nothing re-sent
  // 0.2 + 0.1 + 119.6 = 119.9 s have gone; the 0.1 s left rounds up to 00:01 and the request is
  // still open. The next 100 ms land exactly on 120 s.
  step(119600ms);
  EXPECT_TRUE(contains(panel->evals, "textContent=\"00:01\";"));
  EXPECT_FALSE(answer_of(answer));
  step(100ms);  // the deadline has passed
  EXPECT_EQ(answer_of(answer), false);
  EXPECT_TRUE(panel->closed);
}

// One notification per pairing window, naming the phone and showing the code, withdrawn however the
// request ends; choosing it brings the shown window forward.
TEST_F(EventLoopTest, APairingWindowIsAnnouncedOnceAndItsNoticeWithdrawnWhenTheRequestEnds) {
  start(true);
  struct Case {
    std::string name;
    std::function<void(std::uint64_t)> end;
    std::optional<bool> answer;
  };
  // Renewed for each case; the lambda below holds it by reference and so cancels the current
  // request.
  std::optional<core::CancelToken> cancel;
  const Case cases[] = {
      {"approved", [&](std::uint64_t id) { message("pair:" + std::to_string(id) + ":yes"); }, true},
      {"declined", [&](std::uint64_t id) { message("pair:" + std::to_string(id) + ":no"); }, false},
      {"withdrawn by the phone",
       [&](std::uint64_t) {
         // Cancelling only marks the token; the loop notices at its next wake-up, here without any
         // time passing.
         cancel->cancel();
         step(0ms);
       },
       false},
      {"expired", [&](std::uint64_t) { step(61s); }, false},
  };
  std::uint64_t id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the counts below belong to this case alone.
    platform.notices.clear();
    platform.withdrawn_notices.clear();
    cancel.emplace();
    // Built by hand because `queue_request` sets neither the phone's details nor a cancel token.
    PairRequest request;
    request.html = "<p>pair</p>";
    request.details = {"Ayşe's 📱", "482913"};
    request.id = ++id;
    request.cancel = *cancel;
    request.deadline = now + 60s;
    auto answer = request.reply.get_future();
    {
      std::lock_guard lock(queue.mutex);
      queue.requests.push_back(std::move(request));
    }
    step(0ms);
    ASSERT_EQ(platform.notices.size(), 1u);
    EXPECT_EQ(platform.notices[0].request, id);
    EXPECT_EQ(platform.notices[0].title, "Halvo — Connection request");
    // The six digits 482913 are shown in two groups of three.
    EXPECT_EQ(platform.notices[0].body, "«Ayşe's 📱» wants to connect. Code: 482 913");
    step();
    EXPECT_EQ(platform.notices.size(), 1u) << "announced once";
    EXPECT_TRUE(platform.withdrawn_notices.empty());

    auto panel = platform.panels.back();
    message("pair:" + std::to_string(id) + ":ready");
    // Counted after the ready message, which may reveal the window itself, so that only the effect
    // of `front` is measured.
    const int shown = panel->reveals;
    message("pair:" + std::to_string(id) + ":front");
    EXPECT_EQ(panel->reveals, shown + 1);

    c.end(id);
    EXPECT_EQ(answer_of(answer), c.answer);
    EXPECT_EQ(platform.withdrawn_notices, std::vector<std::uint64_t>{id});
  }
}

TEST_F(EventLoopTest, WithdrawnRequestsAreDroppedWithoutAWindow) {
  start(true);
  // Valid for 50 ms, but the first wake-up comes after 100 ms: it is refused unseen, and the same
  // wake-up goes on to open a window for request 5.
  auto expired = queue_request(4, 50ms);
  auto next = queue_request(5);
  step();
  ASSERT_EQ(platform.panels.size(), 1u);
  EXPECT_EQ(platform.panels[0]->kind.pairing, 5u);
  EXPECT_EQ(answer_of(expired), false);
  EXPECT_FALSE(answer_of(next));
}

// The refusal comes at the same wake-up, long before the request's 60 s are over.
TEST_F(EventLoopTest, APairingWindowThatCannotBeBuiltRefusesThatRequest) {
  platform.fail_pairing = true;
  start(true);
  auto answer = queue_request(6);
  step();
  EXPECT_EQ(answer_of(answer), false);
}

TEST_F(EventLoopTest, FinishingAnswersThePendingAndQueuedRequestsAndRefusesNewOnes) {
  start(true);
  auto shown = queue_request(9);
  step();
  auto waiting = queue_request(10);
  loop->finish();
  EXPECT_EQ(answer_of(shown), false);
  EXPECT_EQ(answer_of(waiting), false);
  EXPECT_TRUE(platform.panels[0]->closed);
  EXPECT_FALSE(flags.RUNNING.load());
  // Asks the queue directly: after `finish` no wake-up is left to answer a new request, so the
  // queue has to refuse it itself.
  EXPECT_FALSE(queue.pairing("<p>", core::CancelToken{}, Clock::now() + 60s));
}

TEST_F(EventLoopTest, QuitFromTheMenuEndsTheSessionAndReleasesInput) {
  start(true);
  platform.menu->clicks.push_back("quit");
  step();
  EXPECT_TRUE(loop->exiting());
  EXPECT_FALSE(state->connections_enabled());
  ASSERT_FALSE(harness.backend->calls().empty());
  // The release must be the last call, so that no key or button is pressed again after it.
  EXPECT_TRUE(harness.backend->calls().back().is_release_all());
}

TEST_F(EventLoopTest, TheUpdaterHandOverQuitsTheAgent) {
  start(true);
  flags.SHUTDOWN.store(true);
  step();
  EXPECT_TRUE(loop->exiting());
}

TEST_F(EventLoopTest, AnUnsavedThemeIsForgottenWhenTheWindowCloses) {
  start();
  message("home:ready");
  const std::string before = testutil::read_text(harness.dir() / "settings.json");
  message("home:settings-open");
  // Changes only the draft of the open settings page; neither the file nor the state has it until
  // a save.
  message("home:theme:dark");
  loop->handle({EventKind::CloseMain, {}}, now);
  EXPECT_FALSE(main_panel()->visible);
  EXPECT_EQ(testutil::read_text(harness.dir() / "settings.json"), before);
  EXPECT_EQ(state->settings().theme, settings::Theme::System);
  message("home:settings-open");
  step(500ms);
  // The stored theme is System, which this platform shows as light.
  EXPECT_TRUE(contains(main_panel()->evals, "dataset.theme='light'"));
}

TEST_F(EventLoopTest, SavingEnglishSwitchesTheMenuTextsAtOnce) {
  // Set before `start`, which gives the menu its first texts.
  l10n::set_language("tr");
  start();
  EXPECT_EQ(platform.menu->texts.quit, "Çıkış Yap");
  message("home:settings-open");
  message("home:language:en");
  message("home:save-settings");
  EXPECT_EQ(platform.menu->texts.open, "Open Halvo");
  EXPECT_EQ(platform.menu->texts.quit, "Quit");
  // Saving renews only the open and quit entries; this one keeps the text it got at start.
  EXPECT_EQ(platform.menu->texts.accessibility, "Erişilebilirlik izni");
  EXPECT_EQ(state->settings().language, "en");
  EXPECT_TRUE(contains(main_panel()->evals, "\"Settings saved.\""));
  EXPECT_EQ(settings::Settings::load(harness.dir()).language, "en");
}

TEST_F(EventLoopTest, ALoginItemChangeIsUndoneWhenTheSettingsCannotBeSaved) {
  start();
  // A plain file in the middle of the path makes the directory below it impossible to create, so
  // the save fails.
  testutil::write_text(harness.dir() / "blocker", "a file, not a directory");
  settings_dir = harness.dir() / "blocker" / "dir";
  message("home:settings-open");
  message("home:startup");
  message("home:save-settings");
  // The login item is switched on before the file is written, then switched off again when the
  // write fails.
  EXPECT_EQ(login_calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(state->settings().launch_on_login);
  EXPECT_TRUE(contains(main_panel()->evals, "\"Could not save the setting. Please try again.\""));
  EXPECT_TRUE(contains(main_panel()->evals, "dataset.saved='false'"));
}

TEST_F(EventLoopTest, TheQuitDialogNamesTheConnectedPhone) {
  start();
  message("home:quit-ask");
  // No phone is connected here, so the sentence speaks of phone control in general. Asking only
  // shows the dialog; the loop ends on the confirmation.
  EXPECT_TRUE(contains(main_panel()->evals, "\"Closing the desktop server will quit Halvo and stop phone control.\""));
  EXPECT_TRUE(contains(main_panel()->evals, "style.display='flex'"));
  message("home:quit-confirm");
  EXPECT_TRUE(loop->exiting());
  EXPECT_FALSE(main_panel()->visible);
}

TEST_F(EventLoopTest, ALanguagePreviewIsUndoneByTheBackButton) {
  settings::Settings saved = state->settings();
  saved.language = "tr";
  state->update_settings(saved);
  l10n::set_language("tr");
  start();
  message("home:settings-open");
  message("home:language:en");
  // `text` picks one of its two arguments by the current language, so passing the language codes
  // reveals which is active.
  EXPECT_EQ(l10n::text("tr", "en"), "en");
  message("home:settings-close");
  EXPECT_EQ(l10n::text("tr", "en"), "tr");
  EXPECT_EQ(state->settings().language, "tr");
}

TEST_F(EventLoopTest, CuttingAPhoneThatIsNotConnectedOnlyRedrawsThePage) {
  start();
  // One more script than before is the single redraw; cutting one phone leaves the connections
  // switch alone.
  const auto evals = main_panel()->evals.size();
  message("home:cut:phone-x");
  EXPECT_EQ(main_panel()->evals.size(), evals + 1);
  EXPECT_TRUE(state->connections_enabled());
}

// A draft exists only after `home:settings-open`, which is never sent here. With no request
// pending, number 0 must not pass for one either.
TEST_F(EventLoopTest, UnknownWordsAndPageCommandsWithoutADraftDoNothing) {
  start();
  message("home:ready");
  for (const char* word : {"home:nonsense", "home:theme:dark", "home:startup", "home:save-settings", "pair:0:yes"}) {
    SCOPED_TRACE(word);
    message(word);
  }
  EXPECT_TRUE(login_calls.empty());
  EXPECT_FALSE(loop->exiting());
  EXPECT_TRUE(main_panel()->visible);
}

}  // namespace
}  // namespace halvo::desktop
