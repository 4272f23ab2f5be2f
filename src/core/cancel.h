#pragma once
// A shareable one-shot cancellation signal. Copies of a token observe the same signal; cancelling
// any copy wakes every waiter. Waiting in a coroutine is in core/cancel_asio.h.

#include <functional>
#include <memory>

namespace halvo::core {

class CancelToken {
 public:
  CancelToken();

  void cancel() const;  // idempotent; runs the registered callbacks once
  bool is_cancelled() const;
  bool same_as(const CancelToken& other) const { return state_ == other.state_; }

  // Runs `fn` once when the token is cancelled (at once, on this thread, when it already is). The
  // returned handle unregisters the callback when destroyed; callbacks run on the cancelling thread
  // and must not block or throw. Once the handle is destroyed the callback neither runs nor is still
  // running on another thread (destroying it from inside the callback itself does not wait).
  class Subscription {
   public:
    // Defined where Impl is complete. Assigning drops (unregisters) the handle held before.
    Subscription();
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

   private:
    friend class CancelToken;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  [[nodiscard]] Subscription on_cancel(std::function<void()> fn) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace halvo::core
