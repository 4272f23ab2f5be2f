#pragma once
// Keeps the system from coalescing the agent's timer wake-ups while a phone is in control, and lets
// the thread that takes the phone's messages run as soon as one wakes it, so that input is injected
// as soon as it arrives rather than when the kernel finds it convenient.

#include <optional>

namespace halvo::input {

// On Linux the kernel's timer slack and its scheduler slice are properties of each thread, so an
// activity shortens both for the thread that begins it and restores that thread's earlier values when
// the activity ends. The short slice matters when another task runs on the thread's processor, such
// as the X server that the thread woke with a pointer move: woken by the phone's next message, the
// thread then runs at once instead of after the rest of that task's slice. Ending the activity on
// another thread still restores the slice of the thread that began it, and its slack where the system
// allows (privileged processes); otherwise that thread keeps the short slack, which costs only some
// extra wake-ups. Activities nest: while several are in progress on one thread, the thread keeps the
// short values, and its earlier ones return when the last of them ends, in whatever order they end.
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
