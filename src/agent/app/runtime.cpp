#include "agent/app/runtime.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "core/log.h"

namespace halvo::app {

namespace asio = boost::asio;

Runtime::Runtime(unsigned blocking) : keep_running_(asio::make_work_guard(io_)), blocking_(std::max(blocking, 1u)) {}

core::Result<std::unique_ptr<Runtime>> Runtime::start(unsigned workers, unsigned blocking) {
  std::unique_ptr<Runtime> runtime(new Runtime(blocking));
  workers = std::max(workers, 1u);
  try {
    for (unsigned i = 0; i < workers; ++i) runtime->workers_.emplace_back([r = runtime.get()] { r->work(); });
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

void Runtime::work() {
  for (;;) {
    try {
      io_.run();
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
  // Without the guard the workers return once no task is left, which ends the grace early.
  keep_running_.reset();
  {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, grace, [&] { return finished_ == workers_.size(); });
  }
  stop_and_join();
}

void Runtime::stop_and_join() {
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // After the workers: a prompt that finishes now posts its answer to the stopped io_context, which
  // only keeps it until the io_context goes (with every abandoned task) after this object's body.
  blocking_.stop();
  blocking_.join();
}

}  // namespace halvo::app
