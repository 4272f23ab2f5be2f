/*
 * Takes a pairing question off the connection's thread and brings the answer back into the
 * session. start_approval() posts the prompt to the blocking pool along with the sending half of a
 * DecisionChannel, and its caller keeps the receiving half. Once that has an answer,
 * pairing_decision() feeds it to the session machine and records the outcome in the app state.
 */
#include "agent/server/pairing_handoff.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/post.hpp>

#include "agent/l10n/l10n.h"
#include "core/log.h"

namespace halvo::server {
namespace {

constexpr std::string_view kTarget = "halvo::server";

// The comparison is strict: an answer at exactly the deadline is late, and so is one for a session
// without a deadline.
bool in_time(const session::SessionMachine& session, std::chrono::steady_clock::time_point now) {
  return session.state() == session::State::Pairing && session.deadline() && now < *session.deadline();
}

// Approval alone does not prove a pairing, so success is read from the result the machine is about
// to send.
bool paired(const session::Steps& steps) {
  for (const session::Step& step : steps) {
    const auto* send = std::get_if<session::Send>(&step);
    if (send != nullptr && send->envelope.has_pair_result() && send->envelope.pair_result().success()) return true;
  }
  return false;
}

// Runs on a blocking-pool thread. A prompt that throws counts as declined.
bool ask(PairingPrompt& prompt, const PairingQuestion& question, const core::CancelToken& cancel) {
  // The receiver may have been dropped while this job was still queued; then no prompt opens.
  if (cancel.is_cancelled()) return false;
  try {
    return prompt.ask(question, cancel);
  } catch (const std::exception& e) {
    log::error(kTarget, "eşleşme onayı gösterilemedi", {{"error", e.what()}});
  } catch (...) {
    log::error(kTarget, "eşleşme onayı gösterilemedi");
  }
  return false;
}

}  // namespace

std::string prompt_name(std::string_view client_name) {
  if (!client_name.empty()) return std::string(client_name);
  return std::string(l10n::text("Bir telefon", "A phone"));
}

StartedApproval start_approval(const ServerContext& context, const session::SessionMachine& session,
                               const session::RequestApproval& step, std::function<void()> on_arrival) {
  // These checks come before the permit is taken, and the question below dereferences the deadline
  // relying on them.
  if (session.state() != session::State::Pairing || !session.deadline() || context.blocking == nullptr ||
      !context.prompt) {
    return {};
  }
  auto permit = context.state->pairing_permit().try_take();
  if (!permit) return {ApprovalStart::Busy, std::nullopt};

  PairingQuestion question{prompt_name(step.client_name), step.code, context.state->identity().device_name,
                           context.state->settings().theme, *session.deadline()};
  auto [sender, receiver] = DecisionChannel::make(std::move(on_arrival));
  // The job owns the permit and the sender. If it is destroyed without running, the sender's
  // destructor closes the channel, which reads as a decline.
  boost::asio::post(*context.blocking, [prompt = context.prompt, question = std::move(question),
                                        permit = std::move(*permit), sender = std::move(sender)]() mutable {
    const bool approved = ask(*prompt, question, sender.prompt_cancel());
    // The permit goes back before the answer, so that the next phone may ask as soon as this one
    // has its result.
    { auto released = std::move(permit); }
    sender.send(approved);
  });
  return {ApprovalStart::Started, std::move(receiver)};
}

session::Steps pairing_decision(session::SessionMachine& session, state::AppState& state, bool approved,
                                std::chrono::steady_clock::time_point now) {
  // Taken before on_approval(), which may change the state and deadline it reads.
  const bool timely = in_time(session, now);
  const trust::Identity& identity = state.identity();
  session::Steps steps = state.with_store([&](trust::PairStore& store) {
    return session.on_approval(approved, store, now, identity.device_id, identity.device_name);
  });
  // A late answer gets the machine's steps but is noted neither as a success nor as a denial.
  if (!timely) return steps;

  const std::string client_id = session.client_id();
  if (approved) {
    if (paired(steps)) state.note_pairing_ok(client_id, now, state::unix_ms_now());
    return steps;
  }
  // The denial is recorded first, so the wait is looked up with this one already counted in the
  // state.
  state.note_pairing_denied(client_id, now, state::unix_ms_now());
  if (auto minutes = state.pairing_wait_minutes(client_id, now)) {
    // The refusal naming the wait replaces the machine's own steps; Send must precede Close,
    // because dispatch() stops there.
    steps.clear();
    const std::string sentence = l10n::pairing_wait(static_cast<unsigned>(*minutes));
    steps.emplace_back(session::Send{session.protocol_error(session::kPairingRefused, sentence)});
    steps.emplace_back(session::Close{});
  }
  return steps;
}

}  // namespace halvo::server
