#pragma once
// The agent's asynchronous runtime: one io_context run by a worker thread per processor, and a
// separate pool for blocking work (pairing prompts and other calls that wait on the user or the
// system), so that a waiting prompt never takes a worker from the connections.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/error.h"

namespace halvo::app {

class Runtime {
 public:
  // Starts `workers` threads (at least one) on the io_context and `blocking` threads (at least one)
  // in the blocking pool. Threads inherit the caller's signal mask. Fails when a thread cannot start.
  static core::Result<std::unique_ptr<Runtime>> start(unsigned workers, unsigned blocking);
  // One worker per processor, as the system reports them (one when it does not know).
  static core::Result<std::unique_ptr<Runtime>> start();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops at once, without the grace of shutdown(): the tasks still pending are abandoned.
  ~Runtime();

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // Lets the tasks run until none is left or `grace` has passed, whichever comes first, then stops
  // the workers and the blocking pool and abandons what is still pending. Idempotent.
  void shutdown(std::chrono::milliseconds grace);

 private:
  explicit Runtime(unsigned blocking);
  void work();
  void stop_and_join();

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t finished_ = 0;  // workers whose io_context::run has returned
};

}  // namespace halvo::app
