/*
 * Exercises the program's thread pools: asynchronous tasks run on the workers behind io(),
 * blocking ones on a thread apart from them. The tests post work from outside, then either wait on
 * promises or call shutdown with a grace period, and look at what has run by then.
 */
#include "agent/app/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent/app/signals.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Records a failure and returns null when the start fails, so callers assert on the pointer before
// using it.
std::unique_ptr<Runtime> start_runtime(unsigned workers = 2) {
  auto runtime = Runtime::start(workers, 1);
  EXPECT_TRUE(runtime);
  return runtime ? std::move(*runtime) : nullptr;
}

TEST(Runtime, ShutdownLetsQueuedTasksFinish) {
  auto runtime = start_runtime();
  ASSERT_TRUE(runtime);
  std::atomic<int> done{0};
  // A chain of tasks, each queued by the one before, as a connection queues its last messages.
  asio::post(runtime->io(), [&] {
    asio::post(runtime->io(), [&] { done = 2; });
    done = 1;
  });
  runtime->shutdown(30s);
  EXPECT_EQ(done, 2);
}

TEST(Runtime, ShutdownAbandonsTasksThatOutlastTheGrace) {
  auto runtime = start_runtime();
  ASSERT_TRUE(runtime);
  std::atomic<bool> fired{false};
  asio::steady_timer timer(runtime->io(), 1h);
  // A cancelled wait also calls its handler, but with an error, so `fired` turns true only if the
  // hour really ran out.
  timer.async_wait([&](const boost::system::error_code& error) { fired = !error; });
  runtime->shutdown(10ms);
  EXPECT_FALSE(fired);
}

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  // With a single worker there is just one thread id that the blocking task must differ from.
  auto runtime = start_runtime(1);
  ASSERT_TRUE(runtime);
  std::promise<std::thread::id> worker;
  std::promise<std::thread::id> blocking;
  asio::post(runtime->io(), [&] { worker.set_value(std::this_thread::get_id()); });
  asio::post(runtime->blocking(), [&] { blocking.set_value(std::this_thread::get_id()); });
  EXPECT_NE(worker.get_future().get(), blocking.get_future().get());
}

// A worker that could take SIGINT would end the process without the orderly shutdown.
TEST(Runtime, WorkersKeepTheStopSignalsBlocked) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  // Must come before the start, because a new thread inherits the signal mask of the thread that
  // creates it.
  ASSERT_TRUE(block_stop_signals());
  auto runtime = start_runtime();
  ASSERT_TRUE(runtime);
  std::promise<bool> blocked;
  asio::post(runtime->io(), [&] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    blocked.set_value(sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1);
  });
  EXPECT_TRUE(blocked.get_future().get());
  runtime.reset();
  // The mask belongs to the test's own thread, so it is put back for the tests that follow.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace halvo::app
