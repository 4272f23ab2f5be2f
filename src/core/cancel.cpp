#include "core/cancel.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace halvo::core {

struct CancelToken::State {
  std::mutex mutex;
  std::condition_variable callback_done;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // The callback cancel() is running now, so that unregistering it can wait for it to finish.
  std::uint64_t running_id = 0;
  std::thread::id running_thread;
};

struct CancelToken::Subscription::Impl {
  std::weak_ptr<State> state;
  std::uint64_t id = 0;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::unique_lock lock(state_->mutex);
  if (state_->cancelled) return;
  state_->cancelled = true;
  // One at a time, without the lock, so a callback may itself use the token or drop subscriptions.
  while (!state_->callbacks.empty()) {
    auto node = state_->callbacks.extract(state_->callbacks.begin());
    state_->running_id = node.key();
    state_->running_thread = std::this_thread::get_id();
    lock.unlock();
    node.mapped()();
    lock.lock();
    state_->running_id = 0;
    state_->callback_done.notify_all();
  }
}

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancelToken::Subscription CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      Subscription sub;
      sub.impl_ = std::make_unique<Subscription::Impl>(Subscription::Impl{state_, state_->next_id++});
      state_->callbacks.emplace(sub.impl_->id, std::move(fn));
      return sub;
    }
  }
  fn();
  return {};
}

CancelToken::Subscription::Subscription() = default;
CancelToken::Subscription::Subscription(Subscription&&) noexcept = default;

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Subscription old(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// Once this returns, the callback is neither running on another thread nor will it run: whatever it
// refers to may be destroyed. (Dropping it from inside its own run does not wait, which would deadlock.)
CancelToken::Subscription::~Subscription() {
  if (!impl_) return;
  auto state = impl_->state.lock();
  if (!state) return;
  std::unique_lock lock(state->mutex);
  if (state->callbacks.erase(impl_->id) != 0) return;
  if (state->running_id != impl_->id || state->running_thread == std::this_thread::get_id()) return;
  state->callback_done.wait(lock, [&] { return state->running_id != impl_->id; });
}

}  // namespace halvo::core
