#pragma once
// The controller's rhythm on the asynchronous runtime: a first wait, then a tick on the blocking
// pool, then a wait, and so on until a tick says to stop. A wake-up ends the current wait at once; one
// sent while a tick runs is remembered and ends the next wait.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace halvo::updater {

// The timer of a wait lives in the waiting coroutine, so that it goes with the runtime; the wake only
// points at it while the wait runs.
class Wake {
 public:
  explicit Wake(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  // Safe from any thread while the runtime runs.
  void notify();
  // Runs on the wake's executor: returns after `limit`, or earlier on a notification.
  boost::asio::awaitable<void> wait(std::chrono::steady_clock::duration limit);

 private:
  boost::asio::any_io_executor executor_;
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  boost::asio::steady_timer* timer_ = nullptr;
};

struct LoopTiming {
  std::chrono::steady_clock::duration first{std::chrono::seconds(20)};
  std::chrono::steady_clock::duration period{std::chrono::seconds(30)};
};

// `tick` runs on `blocking` (it may make network requests and wait on the disk) and returns false
// when the loop should end. The loop itself runs on the wake's executor.
boost::asio::awaitable<void> run_loop(Wake& wake, boost::asio::any_io_executor blocking, LoopTiming timing,
                                      std::function<bool()> tick);

}  // namespace halvo::updater
