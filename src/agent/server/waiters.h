#pragma once
// Wake-ups between the coroutines of one connection. They all run on the connection's thread, so a
// waiter tests its condition and starts waiting with nothing running in between: a list of the
// waiting timers is enough, and no wake-up can be lost. Not for use across threads.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace halvo::server {

class Waiters {
 public:
  using Clock = std::chrono::steady_clock;

  Waiters() = default;
  Waiters(const Waiters&) = delete;
  Waiters& operator=(const Waiters&) = delete;

  // Returns when notify_all() is called or `deadline` passes, whichever comes first. Callers test
  // their condition again either way: a wake-up says only that something may have changed.
  boost::asio::awaitable<void> wait_until(Clock::time_point deadline);

  // Wakes every coroutine waiting right now.
  void notify_all();

 private:
  std::vector<boost::asio::steady_timer*> timers_;
};

}  // namespace halvo::server
