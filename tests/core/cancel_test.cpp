/*
 * Covers a cancellation signal shared by copies of a token, first through plain callbacks and then
 * through coroutines that wait for it on an Asio context. A callback lives as long as its
 * subscription, and wait_cancelled turns the same signal into something to co_await. Several tests
 * cancel from a second thread, since registering, firing and dropping may overlap.
 */
#include "core/cancel.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/cancel_asio.h"

namespace halvo::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(CancelToken, CopiesShareOneSignal) {
  CancelToken a;
  CancelToken b = a;
  CancelToken other;
  EXPECT_TRUE(a.same_as(b));
  EXPECT_FALSE(a.same_as(other));
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
}

TEST(CancelToken, RunsEachCallbackOnceHoweverOftenCancelled) {
  CancelToken token;
  int first = 0, second = 0;
  auto s1 = token.on_cancel([&] { ++first; });
  auto s2 = token.on_cancel([&] { ++second; });
  token.cancel();
  // Cancels again through a temporary copy, which shares the signal, so neither callback may run a
  // second time.
  CancelToken(token).cancel();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// The three callbacks add 1, 10 and 100, so the sum tells which of them ran. The first
// subscription ends with its scope and the third is replaced by an empty one, which leaves 10.
TEST(CancelToken, DroppedSubscriptionDoesNotFire) {
  CancelToken token;
  int fired = 0;
  {
    auto sub = token.on_cancel([&] { ++fired; });
  }
  auto kept = token.on_cancel([&] { fired += 10; });
  auto replaced = token.on_cancel([&] { fired += 100; });
  replaced = CancelToken::Subscription();
  token.cancel();
  EXPECT_EQ(fired, 10);
}

TEST(CancelToken, CallbackOnACancelledTokenRunsAtOnce) {
  CancelToken token;
  token.cancel();
  bool fired = false;
  auto sub = token.on_cancel([&] { fired = true; });
  EXPECT_TRUE(fired);
}

TEST(CancelToken, CallbacksMayUseTheTokenAndDropTheirOwnSubscription) {
  CancelToken token;
  std::vector<int> order;
  // Declared ahead of the callback that captures it by reference, so that the callback can drop
  // its own subscription while running.
  CancelToken::Subscription self;
  self = token.on_cancel([&] {
    order.push_back(1);
    self = CancelToken::Subscription();  // must not wait for itself
    // The token is already cancelled here, so this callback runs during registration and 2 follows
    // 1 at once.
    auto inner = token.on_cancel([&] { order.push_back(2); });
    EXPECT_TRUE(token.is_cancelled());
  });
  token.cancel();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Whatever a callback uses may be destroyed right after its subscription, even while another thread
// is cancelling.
TEST(CancelToken, DroppingASubscriptionWaitsForItsRunningCallback) {
  CancelToken token;
  std::promise<void> started;
  std::atomic<bool> finished = false;
  // Held by pointer so that the test can end the subscription at a chosen moment with reset().
  auto sub = std::make_unique<CancelToken::Subscription>(token.on_cancel([&] {
    started.set_value();
    // Keeps the callback busy, so that a reset() that did not wait would most likely return with
    // `finished` still false.
    std::this_thread::sleep_for(20ms);
    finished = true;
  }));
  std::thread canceller([&] { token.cancel(); });
  // Without this wait the subscription could be dropped before the callback began, and the
  // callback might then never run.
  started.get_future().wait();
  sub.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

// Completion handler for co_spawn: an exception that ends the coroutine comes out of io.run() and
// fails the test instead of being lost.
void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

TEST(WaitCancelled, ReturnsWhenAnotherThreadCancels) {
  asio::io_context io;
  CancelToken token;
  std::promise<void> waiting;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Signals just before the wait begins, so the cancel may land on either side of the
        // registration; the wait has to end both ways.
        waiting.set_value();
        co_await wait_cancelled(token);
        done = true;
      },
      rethrow);
  std::thread canceller([&] {
    waiting.get_future().wait();
    token.cancel();
  });
  io.run();
  canceller.join();
  EXPECT_TRUE(done);
}

TEST(WaitCancelled, ReturnsAtOnceForACancelledToken) {
  asio::io_context io;
  CancelToken token;
  token.cancel();
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await wait_cancelled(token);
        done = true;
      },
      rethrow);
  io.run();
  EXPECT_TRUE(done);
}

asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits for the first of the token and a timer; returns which one ended the wait (0 token, 1 timer).
std::size_t race(asio::io_context& io, const CancelToken& token, std::chrono::steady_clock::duration d) {
  using namespace asio::experimental::awaitable_operators;
  // Neither possible index, so a race that never finished cannot pass for a result.
  std::size_t winner = 99;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The operator cancels the side that lost and completes only when both have ended; index()
        // is 0 for the left operand and 1 for the right.
        auto result = co_await (wait_cancelled(token) || sleep(d));
        winner = result.index();
      },
      rethrow);
  // The comma makes run() finish before `winner` is read.
  return io.run(), winner;
}

TEST(WaitCancelled, StopsCleanlyWhenTheOtherSideOfAnOrEndsFirst) {
  asio::io_context io;
  CancelToken token;
  EXPECT_EQ(race(io, token, 1ms), 1u);
  EXPECT_FALSE(token.is_cancelled());
}

TEST(WaitCancelled, EndsAnOrWhenCancelled) {
  asio::io_context io;
  CancelToken token;
  // The cancel may come before the race starts or in the middle of it, and the token must win in
  // both cases.
  std::thread canceller([&] { token.cancel(); });
  EXPECT_EQ(race(io, token, 24h), 0u);  // run() returning proves the long timer was cancelled
  canceller.join();
}

// Many waits on a multi-threaded context, cancelled from a foreign thread at arbitrary moments: none
// may miss its wake-up.
TEST(WaitCancelled, NoWakeUpIsLostOnAMultiThreadedContext) {
  asio::io_context io;
  constexpr int kCount = 300;
  // Each element is default-constructed, which gives 300 independent signals; copies of one token
  // would all share a single one.
  std::vector<CancelToken> tokens(kCount);
  std::atomic<int> done = 0;
  for (auto& t : tokens) {
    asio::co_spawn(
        io,
        [&done, t]() -> asio::awaitable<void> {
          co_await wait_cancelled(t);
          ++done;
        },
        rethrow);
  }
  // Starts before the workers do, so some tokens can be cancelled before their coroutine first
  // runs and others while it is registering or already waiting.
  std::thread canceller([&] {
    for (auto& t : tokens) t.cancel();
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { io.run(); });
  canceller.join();
  // A lost wake-up would show either as a worker that never returns from run() or as a count below
  // 300.
  for (auto& w : workers) w.join();
  EXPECT_EQ(done, kCount);
}

}  // namespace
}  // namespace halvo::core
