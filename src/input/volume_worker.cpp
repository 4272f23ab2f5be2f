/*
 * Carries out volume requests one by one on its own thread. request() queues under mutex_ and
 * wakes run(), which takes the oldest, calls the control and passes on the level; the destructor
 * sets stopping_ and joins.
 */
#include "input/volume_worker.h"

#include <utility>

namespace halvo::input {

VolumeWorker::VolumeWorker(std::shared_ptr<VolumeControl> control)
    : control_(std::move(control)), thread_([this] { run(); }) {}

VolumeWorker::~VolumeWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    requests_.clear();
  }
  wanted_.notify_all();
  thread_.join();
}

void VolumeWorker::request(std::optional<float> level, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(Request{level, std::move(answer)});
  }
  wanted_.notify_all();
}

std::optional<bool> VolumeWorker::readable() const {
  std::lock_guard lock(mutex_);
  return readable_;
}

void VolumeWorker::run() {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      wanted_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
      if (stopping_) return;
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    // A failed set still reads: the phone learns the level that is in place.
    if (request.level) static_cast<void>(control_->set_master_volume(*request.level));
    // Called without the lock, so a slow control does not block request() or readable().
    const std::optional<float> level = control_->master_volume();
    {
      std::lock_guard lock(mutex_);
      readable_ = level.has_value();
    }
    // Also unlocked, so an answer may call request(); it must not destroy the worker, which would
    // join its own thread.
    if (request.answer) request.answer(level);
  }
}

}  // namespace halvo::input
