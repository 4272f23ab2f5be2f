// The loop's wake-up: woken by a call or by its deadline, with one timer kept across waits, and a
// waiter that never outlives its context.

#include "agent/server/wakeup.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace halvo::server {
namespace {

namespace asio = boost::asio;
using Clock = Wakeup::Clock;
using namespace std::chrono_literals;

constexpr auto kFar = 1h;

struct WakeupTest : ::testing::Test {
  asio::io_context io;
  asio::io_context::executor_type executor = io.get_executor();
  Wakeup wake{executor};
  // When each wait of the waiter returned, in order, and whether it is done.
  std::vector<Clock::time_point> returned;
  bool done = false;

  // A coroutine that waits once for each deadline (each relative to the moment it starts waiting).
  asio::awaitable<void> waiter(std::vector<Clock::duration> waits) {
    for (auto wait : waits) {
      co_await wake.wait_until(Clock::now() + wait);
      returned.push_back(Clock::now());
    }
    done = true;
  }

  void spawn(std::vector<Clock::duration> waits) { asio::co_spawn(executor, waiter(std::move(waits)), asio::detached); }

  // Runs the context until the waiter is done, or fails after `limit`. The timer may stay armed
  // after the last wait, so the context itself does not run out of work.
  void run_until_done(Clock::duration limit = 5s) {
    done = false;
    const Clock::time_point end = Clock::now() + limit;
    while (!done && Clock::now() < end) {
      if (io.stopped()) io.restart();  // it ran out of work once already
      io.run_one_for(10ms);
    }
    EXPECT_TRUE(done) << "the waiter was left waiting";
  }

  void notify_soon() {
    asio::post(executor, [this] { wake.notify(); });
  }
};

TEST_F(WakeupTest, TheDeadlineEndsAWaitNobodyWakes) {
  const Clock::time_point start = Clock::now();
  spawn({20ms});
  run_until_done();
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_GE(returned[0] - start, 20ms);
}

TEST_F(WakeupTest, NotifyEndsTheWaitLongBeforeItsDeadline) {
  spawn({kFar});
  notify_soon();
  run_until_done();
  EXPECT_EQ(returned.size(), 1u);
}

TEST_F(WakeupTest, ResumeRunsTheWaiterBeforeItReturns) {
  spawn({kFar});
  std::optional<std::size_t> seen_after_resume;
  asio::post(executor, [&] {
    wake.resume();
    seen_after_resume = returned.size();
  });
  run_until_done();
  EXPECT_EQ(seen_after_resume, 1u);
}

// The timer stays armed for the first deadline; the second, later one must still be kept, and an
// earlier one must not wait for the armed one.
TEST_F(WakeupTest, EachWaitKeepsItsOwnDeadlineWhateverTheTimerWasArmedFor) {
  const Clock::time_point start = Clock::now();
  spawn({10ms, 60ms});
  // Wakes the first wait at once, so the timer is still armed for 10 ms when the 60 ms wait begins.
  notify_soon();
  run_until_done();
  ASSERT_EQ(returned.size(), 2u);
  EXPECT_GE(returned[1] - start, 60ms);

  returned.clear();
  spawn({kFar, 10ms});
  notify_soon();
  run_until_done();  // with the timer left at an hour, this would fail
  EXPECT_EQ(returned.size(), 2u);
}

TEST_F(WakeupTest, AWakeUpWhileNobodyWaitsIsNotKept) {
  const Clock::time_point start = Clock::now();
  asio::post(executor, [this] {
    wake.notify();
    wake.resume();
  });
  io.poll();
  spawn({20ms});
  run_until_done();
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_GE(returned[0] - start, 20ms);
}

TEST_F(WakeupTest, ACancelledCoroutineIsWoken) {
  asio::cancellation_signal cancel;
  asio::co_spawn(executor, waiter({kFar}), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::post(executor, [&] { cancel.emit(asio::cancellation_type::terminal); });
  run_until_done();
  EXPECT_EQ(returned.size(), 1u);
}

// The parked waiter holds the coroutine, and a coroutine usually holds its owner: destroying the
// context with a waiter parked must free the coroutine all the same.
TEST(WakeupLifetime, AContextDestroyedWithAWaiterParkedFreesTheCoroutine) {
  struct Owner {
    explicit Owner(asio::io_context& io) : wake(io.get_executor()) {}
    Wakeup wake;
  };
  auto freed = std::make_shared<bool>(false);
  struct Sentinel {
    std::shared_ptr<bool> freed;  // empty once moved from
    explicit Sentinel(std::shared_ptr<bool> flag) : freed(std::move(flag)) {}
    Sentinel(Sentinel&&) noexcept = default;
    ~Sentinel() {
      if (freed) *freed = true;
    }
  };
  {
    asio::io_context io;
    auto owner = std::make_shared<Owner>(io);
    auto wait = [](std::shared_ptr<Owner> self, [[maybe_unused]] Sentinel sentinel) -> asio::awaitable<void> {
      co_await self->wake.wait_until(Clock::now() + kFar);
    };
    asio::co_spawn(io, wait(std::move(owner), Sentinel(freed)), asio::detached);
    io.run_for(20ms);
    EXPECT_FALSE(*freed);
  }
  EXPECT_TRUE(*freed);
}

}  // namespace
}  // namespace halvo::server
