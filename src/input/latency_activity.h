#pragma once
// Keeps the system from coalescing the agent's timer wake-ups while a phone is in control, so that
// input is injected as soon as it arrives rather than when the kernel finds it convenient.

#include <optional>

namespace halvo::input {

// On Linux the kernel's timer slack is a property of each thread, so an activity lowers it for the
// thread that begins it and restores that thread's earlier value when the activity ends. Ending it on
// another thread still restores the thread that began it where the system allows (privileged
// processes); otherwise that thread keeps the short slack, which costs only some extra wake-ups.
// Activities nest: while several are in progress on one thread, the thread keeps the short slack,
// and its earlier value returns when the last of them ends, in whatever order they end.
class LatencyActivity {
 public:
  // Nothing when the activity cannot begin.
  static std::optional<LatencyActivity> begin();

  LatencyActivity(LatencyActivity&& other) noexcept;
  LatencyActivity& operator=(LatencyActivity&& other) noexcept;
  LatencyActivity(const LatencyActivity&) = delete;
  LatencyActivity& operator=(const LatencyActivity&) = delete;
  ~LatencyActivity();

 private:
  explicit LatencyActivity(long thread) : thread_(thread) {}
  void end();

  long thread_ = 0;  // the thread whose slack was lowered; 0 once ended or moved from
};

}  // namespace halvo::input
