// When the desktop loop asks to be run again with nothing having woken it, and what it does then: it
// sleeps while nothing needs time, counts a pairing window down second by second, and refreshes a
// visible main window every 500 ms, sending nothing when nothing changed. The clock is the test's.

#include <gtest/gtest.h>

#include "desktop/event_loop_fixture.h"

namespace halvo::desktop {
namespace {

class EventLoopDeadlineTest : public EventLoopTest {
 protected:
  // Moves the clock to the loop's next deadline and runs the pass it asked for.
  Clock::duration run_to_deadline() {
    const std::optional<Clock::time_point> next = loop->next_deadline(now);
    EXPECT_TRUE(next);
    if (!next) return {};
    const Clock::duration waited = *next - now;
    now = *next;
    loop->handle({EventKind::Wake, {}}, now);
    return waited;
  }
  std::size_t countdown_evals(const fakes::PanelRecord& panel) const {
    std::size_t n = 0;
    for (const auto& e : panel.evals) n += e.find("pairing-countdown") != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(EventLoopDeadlineTest, SleepsUntilWokenWhileNothingNeedsTime) {
  struct Case {
    const char* name;
    bool background;
    std::vector<std::string> messages;
    bool hide;
  };
  const Case cases[] = {
      {"started at login, tray only", true, {}, false},
      {"main window built, not drawn yet", false, {}, false},
      {"main window closed again", false, {"home:ready"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop.reset();
    platform = fakes::RecordingShell{};
    start(c.background);
    for (const auto& m : c.messages) message(m);
    if (c.hide) loop->handle({EventKind::CloseMain, {}}, now);
    step(0ms);
    EXPECT_FALSE(loop->next_deadline(now));
  }
}

TEST_F(EventLoopDeadlineTest, AVisibleWindowShowsAChangeAtItsNextRefreshWithin500ms) {
  start();
  message("home:ready");
  step(0ms);
  ASSERT_TRUE(contains(main_panel()->evals, "Connection: On"));
  now += 123ms;  // the change lands anywhere between two refreshes
  state->disable_connections();
  EXPECT_LE(run_to_deadline(), 500ms);
  EXPECT_TRUE(contains(main_panel()->evals, "Connection: Off"));
}

TEST_F(EventLoopDeadlineTest, ARefreshWithNothingChangedSendsNothing) {
  start();
  message("home:ready");
  step(0ms);
  const std::size_t sent = main_panel()->evals.size();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run_to_deadline(), 500ms);
  EXPECT_EQ(main_panel()->evals.size(), sent);
}

TEST_F(EventLoopDeadlineTest, TheCountdownIsWokenAtEachNewSecondAndTheWindowClosesAtTheDeadline) {
  start(true);
  auto answer = queue_request(3, 120s);
  step(0ms);
  auto panel = platform.panels.at(0);
  // Before the page can show it, only the request's own deadline needs time.
  EXPECT_EQ(loop->next_deadline(now), now + 120s);
  message("pair:3:ready");
  message("pair:3:countdown-ready");
  step(0ms);
  ASSERT_TRUE(contains(panel->evals, "textContent=\"02:00\";"));
  for (int shown = 119; shown >= 1; --shown) {
    SCOPED_TRACE(shown);
    const std::size_t before = countdown_evals(*panel);
    EXPECT_EQ(run_to_deadline(), 1s);
    EXPECT_EQ(countdown_evals(*panel), before + 1);
    EXPECT_FALSE(answer_of(answer));
  }
  EXPECT_TRUE(contains(panel->evals, "textContent=\"00:01\";"));
  EXPECT_EQ(run_to_deadline(), 1s);
  EXPECT_EQ(answer_of(answer), false);
  EXPECT_TRUE(panel->closed);
  EXPECT_FALSE(loop->next_deadline(now));
}

TEST_F(EventLoopDeadlineTest, AShutdownRequestWakesTheLoop) {
  std::atomic<int> wakes{0};
  flags.set_waker([&wakes] { ++wakes; });
  flags.request_shutdown();
  flags.set_waker({});
  EXPECT_EQ(wakes.load(), 1);
  start(true);
  EXPECT_TRUE(loop->exiting());
}

}  // namespace
}  // namespace halvo::desktop
