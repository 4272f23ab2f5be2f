#include "agent/server/decision_channel.h"

#include <utility>

namespace halvo::server {
namespace detail {

struct DecisionState {
  std::mutex mutex;
  bool done = false;           // an answer arrived, or the sender went without one
  std::optional<bool> answer;  // empty when the channel closed without a value
  bool receiver_gone = false;
  std::function<void()> on_arrival;
  core::CancelToken prompt_cancel;
};

}  // namespace detail

std::pair<DecisionSender, DecisionReceiver> DecisionChannel::make(std::function<void()> on_arrival) {
  auto state = std::make_shared<detail::DecisionState>();
  state->on_arrival = std::move(on_arrival);
  return {DecisionSender(state), DecisionReceiver(state)};
}

DecisionSender::DecisionSender(DecisionSender&&) noexcept = default;

DecisionSender& DecisionSender::operator=(DecisionSender&& other) noexcept {
  if (this != &other) {
    finish(std::nullopt);
    state_ = std::move(other.state_);
  }
  return *this;
}

DecisionSender::~DecisionSender() { finish(std::nullopt); }

const core::CancelToken& DecisionSender::prompt_cancel() const { return state_->prompt_cancel; }

void DecisionSender::send(bool approved) { finish(approved); }

void DecisionSender::finish(std::optional<bool> answer) {
  if (!state_) return;
  std::function<void()> notify;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->done && !state_->receiver_gone) {
      state_->done = true;
      state_->answer = answer;
      notify = std::move(state_->on_arrival);
    }
    state_->on_arrival = nullptr;
  }
  state_.reset();
  // Outside the lock: the callback may take locks of its own.
  if (notify) notify();
}

DecisionReceiver& DecisionReceiver::operator=(DecisionReceiver&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

DecisionReceiver::~DecisionReceiver() { drop(); }

bool DecisionReceiver::ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

bool DecisionReceiver::approved() const {
  std::lock_guard lock(state_->mutex);
  return state_->done && state_->answer.value_or(false);
}

void DecisionReceiver::drop() {
  if (!state_) return;
  bool waiting = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->on_arrival = nullptr;
    waiting = !state_->done;
  }
  // The prompt is still open only while no answer came back; closing it is all that is left to do.
  if (waiting) state_->prompt_cancel.cancel();
  state_.reset();
}

}  // namespace halvo::server
