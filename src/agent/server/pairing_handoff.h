#pragma once
// Taking a phone's pairing request to the user and the answer back: one prompt in the whole agent at
// a time, run on the blocking pool, and the answer turned into the session's steps together with the
// bookkeeping of the pairing limits.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "agent/server/decision_channel.h"
#include "agent/server/server_context.h"
#include "agent/session/session_machine.h"

namespace halvo::server {

enum class ApprovalStart {
  Started,
  Busy,        // another connection's prompt is open: refuse with code 3
  NotPairing,  // the session is not pairing (or has no deadline), or nowhere to run the prompt
};

struct StartedApproval {
  ApprovalStart outcome = ApprovalStart::NotPairing;
  std::optional<DecisionReceiver> pending;  // set when Started
};

// The name the prompt shows for the phone: its own, else "Bir telefon" / "A phone".
std::string prompt_name(std::string_view client_name);

// Starts the approval for the session's running pairing: takes the pairing permit without waiting,
// and runs `context.prompt` on `context.blocking` with the question for `step`. The permit is given
// back when the prompt returns. `on_arrival` is called from the prompt's thread once the answer is in.
StartedApproval start_approval(const ServerContext& context, const session::SessionMachine& session,
                               const session::RequestApproval& step, std::function<void()> on_arrival);

// The user's answer as the session's steps, noting the outcome in the pairing limits when the answer
// came in time. After a decline that locks the phone out, the steps are the lock-out sentence (code
// 5) and Close instead of the plain refusal.
session::Steps pairing_decision(session::SessionMachine& session, state::AppState& state, bool approved,
                                std::chrono::steady_clock::time_point now);

}  // namespace halvo::server
