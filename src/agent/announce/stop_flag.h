#pragma once
// The announcement thread's stop flag. Setting it also wakes the thread from whatever it waits on, so
// that withdrawing the service on quit costs the time the withdrawal takes, not the rest of a wait.

#include <atomic>
#include <chrono>

namespace halvo::announce {

class StopFlag {
 public:
  StopFlag();
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;
  ~StopFlag();

  void set();
  bool is_set() const { return set_.load(); }
  // Readable once the flag is set; -1 when no descriptor could be had (the waits then run their
  // full length, as a plain flag would).
  int fd() const { return fd_; }
  // Sleeps for `duration` or until the flag is set.
  void sleep_for(std::chrono::milliseconds duration) const;

 private:
  std::atomic<bool> set_{false};
  int fd_;
};

}  // namespace halvo::announce
