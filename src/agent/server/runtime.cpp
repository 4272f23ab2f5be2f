#include "agent/server/runtime.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "core/log.h"

namespace halvo::server {

namespace asio = boost::asio;

Runtime::Runtime(unsigned workers, unsigned blocking) : blocking_(std::max(blocking, 1u)) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
}

core::Result<std::unique_ptr<Runtime>> Runtime::start(unsigned workers, unsigned blocking) {
  std::unique_ptr<Runtime> runtime(new Runtime(std::max(workers, 1u), blocking));
  try {
    for (auto& worker : runtime->workers_) {
      worker->thread = std::thread([r = runtime.get(), io = &worker->io] { r->work(*io); });
    }
  } catch (const std::system_error& e) {
    // The workers already running are stopped and joined as `runtime` goes.
    return core::fail(core::Error::os(e.code(), "çalışma zamanı başlatılamadı"));
  }
  return runtime;
}

core::Result<std::unique_ptr<Runtime>> Runtime::start() {
  const unsigned processors = std::max(std::thread::hardware_concurrency(), 1u);
  // Prompts come one at a time; the rest of the pool is room for other blocking calls.
  return start(processors, std::max(processors, 2u));
}

Runtime::~Runtime() { stop_and_join(); }

asio::io_context& Runtime::next_io() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->io;
}

void Runtime::work(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::exception& e) {
      // A task that lets an exception escape must not take the worker, and every other task, with it.
      log::error("halvo", "çalışma zamanı görevi hata verdi", {{"error", e.what()}});
    }
  }
  {
    std::lock_guard lock(mutex_);
    ++finished_;
  }
  idle_.notify_all();
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
  // Without the guards the workers return once no task is left, which ends the grace early.
  for (auto& worker : workers_) worker->keep_running.reset();
  {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, grace, [&] { return finished_ == workers_.size(); });
  }
  stop_and_join();
}

void Runtime::stop_and_join() {
  for (auto& worker : workers_) {
    worker->keep_running.reset();
    worker->io.stop();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  // The abandoned tasks go before the blocking pool is joined: a connection that asked the user
  // something withdraws its question as it goes, and the prompt waiting on a pool thread returns.
  // Kept until then, they would wait for the pool, and the pool for them, for ever. Its answer is
  // posted to a stopped context, which only keeps it until the contexts go after this object's body.
  abandon_tasks();
  blocking_.stop();
  blocking_.join();
}

void Runtime::abandon_tasks() {
  // The pending tasks of one context may hold I/O objects of another (the listener's pending accept
  // holds the socket it will hand to the next connection's context). All are destroyed while every
  // context still exists, whatever the order in which the contexts then go.
  for (auto& worker : workers_) worker->io.abandon();
}

}  // namespace halvo::server
