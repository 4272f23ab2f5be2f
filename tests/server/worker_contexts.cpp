/*
 * Builds the workers, deals out their executors round-robin and takes them down in three passes,
 * so that the threads have been joined before the first pending task is destroyed.
 */
#include "server/worker_contexts.h"

#include <algorithm>

namespace halvo::testutil {

WorkerContexts::WorkerContexts(std::size_t count) {
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) workers_.push_back(std::make_unique<Worker>());
}

WorkerContexts::~WorkerContexts() { stop(); }

server::ConnectionExecutor WorkerContexts::next() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->io.get_executor();
}

void WorkerContexts::start() {
  for (auto& worker : workers_) {
    // The thread keeps a pointer to the context, which stays valid because each Worker has its own
    // heap allocation.
    if (!worker->thread.joinable()) worker->thread = std::thread([io = &worker->io] { io->run(); });
  }
}

void WorkerContexts::stop() {
  for (auto& worker : workers_) {
    worker->keep_running.reset();
    worker->io.stop();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  for (auto& worker : workers_) worker->io.abandon();
}

}  // namespace halvo::testutil
