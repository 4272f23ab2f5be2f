#pragma once
// The agent's asynchronous runtime: one io_context per processor, each run by a thread of its own,
// and a separate pool for blocking work (pairing prompts and other calls that wait on the user or the
// system), so that a waiting prompt never takes a worker from the connections.
//
// Why a context per worker rather than one context shared by all of them: a connection's reader,
// loop, writer and heartbeat hand every input frame to each other. On a shared context each hand-off
// wakes another sleeping worker (a futex call per frame, most of the processor time under load); on
// a context of its own a connection's hand-offs stay on its thread and cost a queue push. Nor do
// they need a strand: one thread runs each context (see ConnectionExecutor).

#include <atomic>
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

namespace halvo::server {

class Runtime {
 public:
  // Starts `workers` threads (at least one), each with an io_context of its own, and `blocking`
  // threads (at least one) in the blocking pool. Threads inherit the caller's signal mask. Fails
  // when a thread cannot start.
  static core::Result<std::unique_ptr<Runtime>> start(unsigned workers, unsigned blocking);
  // One worker per processor, as the system reports them (one when it does not know).
  static core::Result<std::unique_ptr<Runtime>> start();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops at once, without the grace of shutdown(): the tasks still pending are abandoned.
  ~Runtime();

  // The first worker's context: the listener's, and where work that belongs to no connection goes.
  boost::asio::io_context& io() { return workers_.front()->io; }
  // The context for the next connection: each worker's in turn, so that connections spread over the
  // processors while each one stays on a single thread. Safe from any thread.
  boost::asio::io_context& next_io();
  std::size_t workers() const { return workers_.size(); }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // Lets the tasks run until no worker has any left or `grace` has passed, whichever comes first,
  // then stops the workers, abandons what is still pending on them (which withdraws the prompts of
  // abandoned connections) and then stops the blocking pool. A worker whose
  // tasks are done returns early; whatever is posted to it after that is abandoned with the rest, so
  // work that must run in the grace goes to a context that still has a task of its own (a
  // connection's work to the connection's context). Idempotent.
  void shutdown(std::chrono::milliseconds grace);

 private:
  // A context whose pending tasks can be destroyed before the context itself goes.
  class Context : public boost::asio::io_context {
   public:
    Context() : io_context(1) {}
    void abandon() { shutdown(); }
  };
  struct Worker {
    // One thread runs each context, which the hint tells it.
    Context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running{
        boost::asio::make_work_guard(io)};
    std::thread thread;
  };

  explicit Runtime(unsigned workers, unsigned blocking);
  void work(boost::asio::io_context& io);
  void stop_and_join();
  void abandon_tasks();

  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
  boost::asio::thread_pool blocking_;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t finished_ = 0;  // workers whose io_context::run has returned
};

}  // namespace halvo::server
