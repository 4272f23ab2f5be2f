/*
 * Runs the updater's loop for real: a coroutine on its own thread waits, runs the tick on a pool
 * thread and repeats until a tick returns false. The wake object cuts a wait short, and the
 * promise `ended` is fulfilled when the coroutine finishes. Tests follow progress through futures
 * with time limits, so a stuck loop shows up as a failed expectation.
 */
#include "agent/updater/loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace halvo::updater {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The loop on a context of its own thread, ticks on a pool, and long waits unless a test shortens them.
class LoopTest : public ::testing::Test {
 protected:
  ~LoopTest() override {
    work.reset();
    // Ends io.run even while an hour-long wait is pending; otherwise the join below would last as
    // long.
    io.stop();
    if (runner.joinable()) runner.join();
    pool.join();
  }

  void run(LoopTiming timing, std::function<bool()> tick) {
    asio::co_spawn(io, run_loop(wake, pool.get_executor(), timing, std::move(tick)),
                   [this](std::exception_ptr) { ended.set_value(); });
    runner = std::thread([this] { io.run(); });
  }

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  asio::thread_pool pool{1};
  Wake wake{io.get_executor()};
  std::promise<void> ended;
  std::thread runner;
};

TEST_F(LoopTest, ANotificationEndsTheFirstWait) {
  std::promise<void> ticked;
  auto tick_seen = ticked.get_future();
  run({1h, 1h}, [&] {
    ticked.set_value();
    return false;
  });
  // The tick stays away for 200 ms, which shows the loop is waiting and that the notification is
  // what ends the wait.
  EXPECT_EQ(tick_seen.wait_for(200ms), std::future_status::timeout);
  wake.notify();
  EXPECT_EQ(tick_seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(LoopTest, ANotificationDuringATickEndsTheNextWait) {
  std::atomic<int> ticks{0};
  std::promise<void> second;
  run({0ms, 1h}, [&] {
    if (++ticks == 1) {
      // No wait is running at this moment, so the notification has to be remembered, or the second
      // tick would come an hour later.
      wake.notify();  // as the window does while a check runs
      return true;
    }
    second.set_value();
    return false;
  });
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ticks, 2);
}

TEST_F(LoopTest, TicksRepeatAfterEachWaitUntilOneSaysStop) {
  std::atomic<int> ticks{0};
  // Ticks 1 to 3 return true and the fourth returns false, so the count stops at 4.
  run({0ms, 5ms}, [&] { return ++ticks < 4; });
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ticks, 4);
}

}  // namespace
}  // namespace halvo::updater
