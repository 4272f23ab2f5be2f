#pragma once
// An InputBackend that injects nothing and remembers every call in order, with warnings set by
// the test.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "input/commands.h"

namespace halvo::fakes {

class RecordingInputBackend : public input::InputBackend {
 public:
  // One call: an applied command, a resume of an unfinished one, or release_all (neither).
  struct Call {
    std::optional<input::InputCommand> command;
    bool resumed = false;
    bool is_release_all() const { return !command.has_value() && !resumed; }
  };

  void apply(const input::InputCommand& command) override {
    std::chrono::milliseconds stall{0};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{command});
      std::swap(stall, stall_);
      unfinished_parts_ = 0;
      if (std::holds_alternative<input::command::Text>(command)) std::swap(unfinished_parts_, text_parts_);
      resume_at_ = std::chrono::steady_clock::now() + text_gap_;
    }
    if (stall.count() > 0) std::this_thread::sleep_for(stall);
  }

  // The next text applied is left unfinished for `parts` resumes, each `gap` after the one before, as
  // a text waiting for keycodes would be.
  void leave_next_text_unfinished(int parts, std::chrono::milliseconds gap) {
    std::lock_guard lock(mutex_);
    text_parts_ = parts;
    text_gap_ = gap;
  }

  std::optional<TimePoint> unfinished() const override {
    std::lock_guard lock(mutex_);
    if (unfinished_parts_ == 0) return std::nullopt;
    return resume_at_;
  }

  void resume() override {
    std::lock_guard lock(mutex_);
    if (unfinished_parts_ == 0) return;
    calls_.push_back(Call{std::nullopt, true});
    --unfinished_parts_;
    resume_at_ = std::chrono::steady_clock::now() + text_gap_;
  }

  // The next applied command takes this long, as a slow injection would.
  void stall_next_apply(std::chrono::milliseconds stall) {
    std::lock_guard lock(mutex_);
    stall_ = stall;
  }

  void release_all() override {
    std::lock_guard lock(mutex_);
    unfinished_parts_ = 0;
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
  int text_parts_ = 0;
  std::chrono::milliseconds text_gap_{0};
  int unfinished_parts_ = 0;
  TimePoint resume_at_;
  int started_ = 0;
  int ended_ = 0;
  int released_when_ended_ = 0;
};

}  // namespace halvo::fakes
