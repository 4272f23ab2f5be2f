#include "agent/updater/loop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvo::updater {

namespace asio = boost::asio;

void Wake::notify() {
  pending_.store(true);
  // Posted to the waiting side's executor, so the cancel lands after a wait that has just begun, not
  // between its check of the flag and its start.
  asio::post(executor_, [this] {
    std::lock_guard lock(mutex_);
    if (timer_ != nullptr) timer_->cancel();
  });
}

asio::awaitable<void> Wake::wait(std::chrono::steady_clock::duration limit) {
  if (pending_.exchange(false)) co_return;
  asio::steady_timer timer(executor_, limit);
  // Clears the pointer however the wait ends, also when the runtime destroys the waiting coroutine.
  struct Waiting {
    Wake& wake;
    Waiting(Wake& w, asio::steady_timer& t) : wake(w) {
      std::lock_guard lock(wake.mutex_);
      wake.timer_ = &t;
    }
    ~Waiting() {
      std::lock_guard lock(wake.mutex_);
      wake.timer_ = nullptr;
    }
  } waiting(*this, timer);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  pending_.store(false);
}

asio::awaitable<void> run_loop(Wake& wake, asio::any_io_executor blocking, LoopTiming timing,
                               std::function<bool()> tick) {
  co_await wake.wait(timing.first);
  for (;;) {
    const bool go_on = co_await asio::co_spawn(
        blocking, [&tick]() -> asio::awaitable<bool> { co_return tick(); }, asio::use_awaitable);
    if (!go_on) co_return;
    co_await wake.wait(timing.period);
  }
}

}  // namespace halvo::updater
