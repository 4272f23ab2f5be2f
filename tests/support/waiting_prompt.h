#pragma once
// A pairing prompt nobody answers, for the tests of what ends a pairing from the agent's side.

#include <future>

#include "agent/server/pairing_prompt.h"

namespace halvo::testing {

// Stays open until cancelled, then reports that it was closed without an answer.
class WaitingPrompt : public server::PairingPrompt {
 public:
  bool ask(const server::PairingQuestion&, const core::CancelToken& cancel) override {
    std::promise<void> cancelled;
    auto subscription = cancel.on_cancel([&] { cancelled.set_value(); });
    opened.set_value();
    cancelled.get_future().wait();
    closed.set_value();
    return false;
  }
  std::promise<void> opened;
  std::promise<void> closed;
};

}  // namespace halvo::testing
