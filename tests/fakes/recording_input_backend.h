#pragma once
// An InputBackend that injects nothing and remembers every call in order, with warnings set by
// the test.

#include <chrono>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/commands.h"

namespace halvo::fakes {

class RecordingInputBackend : public input::InputBackend {
 public:
  // One call: an applied command, or release_all (no command).
  struct Call {
    std::optional<input::InputCommand> command;
    bool is_release_all() const { return !command.has_value(); }
  };

  void apply(const input::InputCommand& command) override {
    std::chrono::milliseconds stall{0};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{command});
      std::swap(stall, stall_);
    }
    if (stall.count() > 0) std::this_thread::sleep_for(stall);
  }

  // The next applied command takes this long, as a slow injection would.
  void stall_next_apply(std::chrono::milliseconds stall) {
    std::lock_guard lock(mutex_);
    stall_ = stall;
  }

  void release_all() override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{std::nullopt});
  }

  // Control is counted apart from the calls; `released_when_ended` is the release_all count at the
  // last control_ended, to show the order.
  void control_started() override {
    std::lock_guard lock(mutex_);
    ++started_;
  }
  void control_ended() override {
    std::lock_guard lock(mutex_);
    ++ended_;
    released_when_ended_ = 0;
    for (const Call& call : calls_) released_when_ended_ += call.is_release_all() ? 1 : 0;
  }
  struct Control {
    int started = 0;
    int ended = 0;
    int released_when_ended = 0;
    bool operator==(const Control&) const = default;
  };
  Control control() const {
    std::lock_guard lock(mutex_);
    return {started_, ended_, released_when_ended_};
  }

  std::vector<std::string> warnings() const override {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  void set_warnings(std::vector<std::string> warnings) {
    std::lock_guard lock(mutex_);
    warnings_ = std::move(warnings);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Only the applied commands, in order.
  std::vector<input::InputCommand> applied() const {
    std::lock_guard lock(mutex_);
    std::vector<input::InputCommand> out;
    for (const Call& call : calls_) {
      if (call.command) {
        out.push_back(*call.command);
      }
    }
    return out;
  }

  int release_all_count() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const Call& call : calls_) {
      count += call.is_release_all() ? 1 : 0;
    }
    return count;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // The agent calls the backend under its own lock; tests may still read from another thread.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> warnings_;
  std::chrono::milliseconds stall_{0};
  int started_ = 0;
  int ended_ = 0;
  int released_when_ended_ = 0;
};

}  // namespace halvo::fakes
