#pragma once
// Awaiting a CancelToken inside Boost.Asio coroutines.

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/cancel.h"

namespace halvo::core {
namespace detail {

// A timer that never expires on its own and is cancelled when the token fires. The token may fire on
// any thread while the coroutine runs on a multi-threaded executor, so starting the wait and waking it
// are serialised by a mutex: a wake that comes before the wait has started is remembered, not lost.
class CancelWait {
 public:
  explicit CancelWait(const boost::asio::any_io_executor& executor)
      : timer_(executor, boost::asio::steady_timer::time_point::max()) {}

  void wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    timer_.cancel();
  }

  template <class Handler>
  void start(Handler&& handler) {
    std::lock_guard lock(mutex_);
    if (woken_) timer_.expires_at(boost::asio::steady_timer::time_point::min());
    timer_.async_wait(std::forward<Handler>(handler));
  }

 private:
  std::mutex mutex_;
  bool woken_ = false;
  boost::asio::steady_timer timer_;
};

}  // namespace detail

// Returns once `token` is cancelled. When the awaiting operation is itself cancelled (for example the
// other side of `a || b` finished first), it returns as well, without throwing. The token is taken by
// value so that the wait stays valid however the caller's token is stored.
inline boost::asio::awaitable<void> wait_cancelled(CancelToken token) {
  namespace asio = boost::asio;
  auto wait = std::make_shared<detail::CancelWait>(co_await asio::this_coro::executor);
  auto subscription = token.on_cancel([wait] { wait->wake(); });
  // Named rather than written inside the co_await: g++ 12 destroys some temporaries of a co_await
  // expression twice.
  auto start = [wait](auto handler) { wait->start(std::move(handler)); };
  boost::system::error_code ec;
  auto completion = asio::redirect_error(asio::use_awaitable, ec);
  do {
    co_await asio::async_initiate<decltype(completion), void(boost::system::error_code)>(start, completion);
  } while (ec != asio::error::operation_aborted && !token.is_cancelled());
}

}  // namespace halvo::core
