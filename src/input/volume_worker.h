#pragma once
// The system volume, asked on a thread of its own. A sound server that hangs (stopped, or swamped)
// makes every call into it wait for the control's time-out; here that costs the one who asked a late
// or missing answer, while whoever asked goes on with its own work: a phone's connection keeps
// answering pings and taking input.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "input/volume.h"

namespace halvo::input {

class VolumeWorker {
 public:
  // The level after a request, or nothing when it could not be read. Called on the worker's thread.
  using Answer = std::function<void(std::optional<float>)>;

  explicit VolumeWorker(std::shared_ptr<VolumeControl> control);
  // Waits for the call in progress, which the control bounds by its time-out; requests not started yet
  // are dropped unanswered.
  ~VolumeWorker();
  VolumeWorker(const VolumeWorker&) = delete;
  VolumeWorker& operator=(const VolumeWorker&) = delete;

  // Sets `level` when given, then reads the level and hands it to `answer`. Requests are carried out
  // in the order they were made; a caller keeps at most one waiting at a time, so the list stays short.
  void request(std::optional<float> level, Answer answer);

  // Whether the last request read a level; nothing before any request was answered.
  std::optional<bool> readable() const;

 private:
  struct Request {
    std::optional<float> level;
    Answer answer;
  };

  void run();

  std::shared_ptr<VolumeControl> control_;
  mutable std::mutex mutex_;
  std::condition_variable wanted_;
  std::deque<Request> requests_;
  std::optional<bool> readable_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace halvo::input
