// The run without an interface waits for its end on the stop signals and the updater's shutdown
// request, sleeping in between: each of them, a real signal or a request from another thread, ends
// the wait.

#include "agent/app/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <future>

#include "agent/state/interface_flags.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;

TEST(StopSignalWait, EndsOnAStopSignalOrAShutdownRequest) {
  struct Case {
    const char* name;
    int signal;  // 0: the updater's request instead
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"shutdown request", 0}};
  state::InterfaceFlags flags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<pthread_t> waiting;
    // The signals are blocked in the waiting thread only, so that a signal meant for it cannot reach
    // another thread of the test.
    auto waited = std::async(std::launch::async, [&waiting, &flags] {
      const bool blocked = block_stop_signals();
      waiting.set_value(pthread_self());
      wait_for_stop_signal(blocked, flags);
    });
    const pthread_t waiter = waiting.get_future().get();
    if (c.signal != 0) {
      ASSERT_EQ(pthread_kill(waiter, c.signal), 0);
    } else {
      flags.request_shutdown();
    }
    // Generous: a wait that missed its wake-up would never end.
    EXPECT_EQ(waited.wait_for(30s), std::future_status::ready);
    flags.SHUTDOWN.store(false);
  }
  EXPECT_FALSE(flags.waker_installed());  // the wait took its wake-up away with it
}

}  // namespace
}  // namespace halvo::app
