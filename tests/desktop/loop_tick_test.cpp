// The interface loop's tick on GLib's default context: one pass at the start, one per wake-up from
// any thread (a burst folding into one), one when the delay the last pass asked for has passed, and
// no source of ours left on the context when the pass asked for none, so an idle loop sleeps.

#include "agent/desktop/linux/loop_tick.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace halvo::desktop {
namespace {

using namespace std::chrono_literals;

// Runs what is ready on the default context without waiting.
void run_ready() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(LoopTick, TicksOnceAtStartThenOnlyWhenWokenOrAskedFor) {
  int passes = 0;
  std::optional<std::chrono::milliseconds> ask;
  Toolkit::Tick tick = [&] {
    ++passes;
    return ask;
  };
  LoopTick ticking(tick);
  run_ready();
  EXPECT_EQ(passes, 1);
  EXPECT_FALSE(g_main_context_pending(nullptr));  // nothing asked for: no timer of ours

  std::thread other([] {
    for (int i = 0; i < 3; ++i) LoopTick::wake_from_any_thread();
  });
  other.join();
  run_ready();
  EXPECT_EQ(passes, 2);

  ask = 0ms;
  LoopTick::wake_from_any_thread();
  g_main_context_iteration(nullptr, FALSE);  // the wake-up's pass, which asks for another at once
  EXPECT_EQ(passes, 3);
  ask.reset();
  g_main_context_iteration(nullptr, TRUE);  // the timer's pass
  EXPECT_EQ(passes, 4);
  run_ready();
  EXPECT_EQ(passes, 4);
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

}  // namespace
}  // namespace halvo::desktop
