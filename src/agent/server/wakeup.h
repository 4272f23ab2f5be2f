#pragma once
// Wakes the one coroutine that waits on it, for one waiter at a time on one thread (Waiters is for
// several). A wait happens once per message, so it costs neither a timer nor a coroutine frame of its
// own, and waking does not go through the timer:
// - the waiting coroutine's handler is parked here and taken out by whichever comes first, a wake-up
//   or the deadline;
// - the one timer stays armed across waits and is set again only for an earlier deadline (a later
//   one is taken up when it fires), so a message costs no timer system call;
// - the reader's completion resumes the waiter on its own stack (`resume`), which saves a pass
//   through the scheduler per message.
// The parked handler holds the coroutine, and the coroutine its owner: so that a context destroyed
// with a waiter parked still frees it, the pending timer operation drops the waiter when it is
// destroyed without having run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace halvo::server {

class Wakeup {
 public:
  using Clock = std::chrono::steady_clock;

  template <class Executor>
  explicit Wakeup(const Executor& executor) : timer_(executor), parked_(std::make_shared<Parked>()) {
    parked_->owner = this;
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Returns when notify() or resume() is called or `deadline` passes, whichever comes first. The
  // caller tests its condition again either way, and before waiting: a wake-up while nobody waits is
  // not kept. A cancellation of the waiting coroutine wakes it too.
  boost::asio::awaitable<void> wait_until(Clock::time_point deadline) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [this, deadline](auto handler) { park(Waiter(std::move(handler)), deadline); }, boost::asio::use_awaitable);
  }

  // Wakes the waiter through its executor's queue: safe anywhere on the owner's thread, inside another
  // operation's callback too.
  void notify() { post_waiter(*parked_); }

  // Runs the waiter here and now, until it waits again or ends. Only from a completion handler on
  // the owner's thread that touches nothing of the owner after this call.
  void resume() {
    if (Waiter waiter = take(*parked_)) std::move(waiter)();
  }

 private:
  // Asio's type-erased handler, kept where it is only ever moved: its own move assignment wraps the
  // other handler as a new one to copy, and so recurses without end.
  class Waiter {
   public:
    Waiter() = default;
    template <class Handler>
    explicit Waiter(Handler&& handler) : handler_(std::forward<Handler>(handler)) {}
    Waiter(Waiter&&) noexcept = default;
    Waiter& operator=(Waiter&& other) noexcept {
      Waiter taken(std::move(other));
      handler_.swap(taken.handler_);
      return *this;
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    explicit operator bool() const { return static_cast<bool>(handler_); }
    boost::asio::cancellation_slot slot() const { return handler_.get_cancellation_slot(); }
    void operator()() && { std::move(handler_)(); }

   private:
    boost::asio::any_completion_handler<void()> handler_;
  };

  // Shared by the owner and its pending timer operations, which may outlive the owner.
  struct Parked {
    Wakeup* owner = nullptr;  // alive while a waiter is parked: the waiter holds it
    Waiter waiter;
    Clock::time_point deadline{};
    Clock::time_point armed{};
    std::uint64_t arming = 0;  // which timer operation is the current one
    bool pending = false;
  };

  // The handler of the timer's wait.
  class Fired {
   public:
    Fired(std::shared_ptr<Parked> parked, std::uint64_t arming) : parked_(std::move(parked)), arming_(arming) {}
    Fired(Fired&&) noexcept = default;
    Fired& operator=(Fired&&) = delete;
    ~Fired() {
      // Destroyed without having run: the context is going away, and the waiter with it.
      if (parked_ && parked_->arming == arming_) Waiter dropped = take(*parked_);
    }

    void operator()(const boost::system::error_code&) {
      const std::shared_ptr<Parked> parked = std::move(parked_);
      if (parked->arming != arming_) return;  // set again since; that operation carries on
      parked->pending = false;
      if (!parked->waiter) return;  // nobody waits: the timer rests until the next wait
      if (Clock::now() < parked->deadline) {
        parked->owner->arm(parked->deadline);  // a later deadline than the one that fired
        return;
      }
      Waiter waiter = take(*parked);
      std::move(waiter)();
    }

   private:
    std::shared_ptr<Parked> parked_;
    std::uint64_t arming_;
  };

  // Wakes the waiter on a cancellation of its coroutine.
  struct Cancelled {
    std::shared_ptr<Parked> parked;
    void operator()(boost::asio::cancellation_type) const { post_waiter(*parked); }
  };

  static Waiter take(Parked& parked) {
    Waiter waiter = std::exchange(parked.waiter, Waiter());
    if (waiter) {
      auto slot = waiter.slot();
      if (slot.is_connected()) slot.clear();
    }
    return waiter;
  }

  // Queues the waiter, if one is parked, on the owner's executor.
  static void post_waiter(Parked& parked) {
    Waiter waiter = take(parked);
    if (!waiter) return;
    boost::asio::post(parked.owner->timer_.get_executor(),
                      [waiter = std::move(waiter)]() mutable { std::move(waiter)(); });
  }

  void park(Waiter waiter, Clock::time_point deadline) {
    auto slot = waiter.slot();
    if (slot.is_connected()) slot.template emplace<Cancelled>(Cancelled{parked_});
    parked_->waiter = std::move(waiter);
    parked_->deadline = deadline;
    if (!parked_->pending || deadline < parked_->armed) arm(deadline);
  }

  void arm(Clock::time_point deadline) {
    parked_->armed = deadline;
    parked_->pending = true;
    timer_.expires_at(deadline);  // the operation it replaces runs as aborted and is ignored
    timer_.async_wait(Fired(parked_, ++parked_->arming));
  }

  boost::asio::steady_timer timer_;
  std::shared_ptr<Parked> parked_;
};

}  // namespace halvo::server
