#pragma once
// The one-shot channel that carries the user's pairing answer from the approval task (on a blocking
// thread) back to the connection. Dropping the receiving end is how the connection says it no longer
// waits (it ended, the pairing expired, or a newer approval replaced this one): that cancels the
// prompt's token so the prompt closes without an answer.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cancel.h"

namespace halvo::server {

namespace detail {
struct DecisionState;
}  // namespace detail

class DecisionSender {
 public:
  DecisionSender(DecisionSender&&) noexcept;
  DecisionSender& operator=(DecisionSender&&) noexcept;
  DecisionSender(const DecisionSender&) = delete;
  DecisionSender& operator=(const DecisionSender&) = delete;
  // A sender dropped without sending closes the channel, which the receiver reads as a decline.
  ~DecisionSender();

  // The token handed to the prompt; cancelled when the receiving end is dropped.
  const core::CancelToken& prompt_cancel() const;
  // Delivers the answer unless the receiver is gone; only the first call counts.
  void send(bool approved);

 private:
  friend struct DecisionChannel;
  explicit DecisionSender(std::shared_ptr<detail::DecisionState> state) : state_(std::move(state)) {}
  void finish(std::optional<bool> answer);
  std::shared_ptr<detail::DecisionState> state_;
};

class DecisionReceiver {
 public:
  DecisionReceiver(DecisionReceiver&&) noexcept = default;
  DecisionReceiver& operator=(DecisionReceiver&& other) noexcept;
  DecisionReceiver(const DecisionReceiver&) = delete;
  DecisionReceiver& operator=(const DecisionReceiver&) = delete;
  ~DecisionReceiver();

  // Whether the answer has arrived or the channel closed without one.
  bool ready() const;
  // The answer once ready(); a channel closed without a value counts as declined.
  bool approved() const;

 private:
  friend struct DecisionChannel;
  explicit DecisionReceiver(std::shared_ptr<detail::DecisionState> state) : state_(std::move(state)) {}
  void drop();
  std::shared_ptr<detail::DecisionState> state_;
};

struct DecisionChannel {
  // `on_arrival` runs once, on the sending thread, when the answer arrives or the channel closes
  // while the receiver still waits; it must not block (the connection posts a wake-up from it).
  static std::pair<DecisionSender, DecisionReceiver> make(std::function<void()> on_arrival);
};

}  // namespace halvo::server
