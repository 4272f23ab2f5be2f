#pragma once
// io_contexts as the agent runs them: each one run by a thread of its own, connections placed on each
// in turn. A connection's tasks then share one thread, as the server requires, while two connections
// may run at the same time on two threads.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/server/control_stream.h"

namespace halvo::testutil {

class WorkerContexts {
 public:
  // `count` contexts (at least one), each kept running until stop() even with nothing to do.
  explicit WorkerContexts(std::size_t count);
  WorkerContexts(const WorkerContexts&) = delete;
  WorkerContexts& operator=(const WorkerContexts&) = delete;
  ~WorkerContexts();

  // The first context: for the listener and for work that belongs to no connection.
  boost::asio::io_context& first() { return workers_.front()->io; }
  // The executor for the next connection: each context's in turn. Safe from any thread.
  server::ConnectionExecutor next();

  // Starts one thread per context, for those that have none yet.
  void start();
  // Stops and joins the threads, then destroys every pending task while all the contexts still
  // exist: a task of one may hold I/O objects of another. Idempotent.
  void stop();

 private:
  // A context whose pending tasks can be destroyed before the context itself goes.
  class Context : public boost::asio::io_context {
   public:
    Context() : io_context(1) {}
    void abandon() { shutdown(); }
  };
  struct Worker {
    Context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running{
        boost::asio::make_work_guard(io)};
    std::thread thread;
  };

  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace halvo::testutil
