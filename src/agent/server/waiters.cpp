#include "agent/server/waiters.h"

#include <algorithm>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvo::server {
namespace asio = boost::asio;

namespace {

// Takes the timer off the list however the wait ends, a thrown cancellation included, so that
// notify_all never touches a timer that is gone.
class Registration {
 public:
  Registration(std::vector<asio::steady_timer*>& timers, asio::steady_timer* timer) : timers_(timers), timer_(timer) {
    timers_.push_back(timer_);
  }
  ~Registration() { std::erase(timers_, timer_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::vector<asio::steady_timer*>& timers_;
  asio::steady_timer* timer_;
};

}  // namespace

asio::awaitable<void> Waiters::wait_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  Registration registration(timers_, &timer);
  // An aborted wait is the wake-up itself, not a failure.
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

void Waiters::notify_all() {
  for (asio::steady_timer* timer : timers_) timer->cancel();
}

}  // namespace halvo::server
