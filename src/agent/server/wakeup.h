#pragma once
// Wakes the one coroutine that waits on it. A single timer serves for the owner's whole life and is
// cancelled to wake, and the wait is the timer's own operation, not a coroutine: a wait that happens
// once per message then costs neither a timer nor a coroutine frame. For one waiter at a time, on one
// strand (Waiters is for several).

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace halvo::server {

class Wakeup {
 public:
  using Clock = std::chrono::steady_clock;

  template <class Executor>
  explicit Wakeup(const Executor& executor) : timer_(executor) {}
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Returns when notify() is called or `deadline` passes, whichever comes first. The caller tests its
  // condition again either way, and before waiting: a notify() while nobody waits is not kept.
  boost::asio::awaitable<void> wait_until(Clock::time_point deadline) {
    timer_.expires_at(deadline);
    // An aborted wait is the wake-up itself, not a failure.
    return timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, aborted_));
  }

  void notify() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
  boost::system::error_code aborted_;
};

}  // namespace halvo::server
