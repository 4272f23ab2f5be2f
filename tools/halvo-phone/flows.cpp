/*
 * Builds the phone's conversations from Client::send and Client::receive: a flow sends one
 * envelope, then reads until the awaited kind of body arrives. hello, pair and volume share
 * await_reply for this, while send_confirmed expects no particular answer and uses a ping round
 * trip instead. Envelopes read along the way that nobody asked for are discarded, so two flows
 * cannot be interleaved on one Client. A refusal or session end from the agent becomes a Failure
 * that keeps what the agent said.
 */
#include "flows.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace halvo::phone {
namespace {

using Clock = std::chrono::steady_clock;

Failure refused(const v1::ProtocolError& error) {
  Failure failure(core::Error(core::ErrorKind::Other,
                              "refused by the agent (code " + std::to_string(error.code()) + "): " + error.message()));
  // A copy, because the envelope that holds `error` is gone once the caller returns. With it set,
  // Failure::message() gives the agent's own sentence instead of the text built above.
  failure.refusal = error;
  return failure;
}

Failure ended(const v1::SessionEnd& end) {
  Failure failure(core::Error(core::ErrorKind::Other, "session ended by the agent: " + end.reason()));
  failure.end_reason = end.reason();
  return failure;
}

// Carries the error of any Result type over into an Outcome. Call it only on a result that failed,
// since error() has no meaning on one that holds a value.
template <class T>
tl::unexpected<Failure> failed(core::Result<T>&& result) {
  return tl::unexpected(Failure(std::move(result.error())));
}

}  // namespace

Outcome<v1::Envelope> await_reply(Client& client, std::initializer_list<v1::Envelope::BodyCase> wanted,
                                  milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // What remains of the one time limit: if a skipped envelope arrives 1200 ms into a 5000 ms
    // wait, the next receive gets 3800 ms. Below zero it is clamped to 0, which still takes
    // messages already in the inbox.
    const auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    auto envelope = client.receive(left);
    if (!envelope) return failed(std::move(envelope));
    // Tested before the two failure cases, so a caller that lists ProtocolError or SessionEnd in
    // `wanted` gets it as a normal reply.
    if (std::find(wanted.begin(), wanted.end(), envelope->body_case()) != wanted.end()) return std::move(*envelope);
    if (envelope->has_protocol_error()) return tl::unexpected(refused(envelope->protocol_error()));
    if (envelope->has_session_end()) return tl::unexpected(ended(envelope->session_end()));
  }
}

Outcome<v1::Capabilities> hello(Client& client, const Phone& phone, std::string_view token, milliseconds timeout) {
  if (auto sent = client.send(client.messages().hello(phone.client_id, phone.name, token)); !sent) {
    return failed(std::move(sent));
  }
  auto reply = await_reply(client, {v1::Envelope::kCapabilities}, timeout);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  return std::move(*reply->mutable_capabilities());
}

// Each of the three waits has its own limit, so with the defaults they add up to at most 75
// seconds (5 + 65 + 5), besides the time for the send.
Outcome<Pairing> pair(Client& client, const Phone& phone, const PairOptions& options) {
  if (auto sent = client.send(client.messages().pair_request(phone.client_id, phone.name)); !sent) {
    return failed(std::move(sent));
  }
  auto challenge = await_reply(client, {v1::Envelope::kPairChallenge}, options.challenge_timeout);
  if (!challenge) return tl::unexpected(std::move(challenge.error()));
  const auto& asked = challenge->pair_challenge();
  // Checked before on_challenge runs, so a code from a mismatching challenge is not passed on to
  // be shown.
  if (asked.fingerprint() != client.peer_fingerprint()) {
    return tl::unexpected(
        Failure(core::Error(core::ErrorKind::Other,
                            "the pairing challenge names another certificate than the one of this connection")));
  }
  if (options.on_challenge) options.on_challenge(asked);
  Pairing pairing;
  pairing.code = asked.code();
  pairing.fingerprint = asked.fingerprint();

  auto result = await_reply(client, {v1::Envelope::kPairResult}, options.decision_wait);
  if (!result) return tl::unexpected(std::move(result.error()));
  const auto& paired = result->pair_result();
  // Called before the wait for Capabilities: if that wait fails, the returned Failure holds no
  // token, and this callback is the only place the caller has seen it.
  if (options.on_result) options.on_result(paired);
  pairing.token = paired.token();
  pairing.device_id = paired.device_id();
  pairing.device_name = paired.device_name();
  pairing.message = paired.message();

  auto capabilities = await_reply(client, {v1::Envelope::kCapabilities}, options.capabilities_timeout);
  if (!capabilities) return tl::unexpected(std::move(capabilities.error()));
  pairing.capabilities = std::move(*capabilities->mutable_capabilities());
  return pairing;
}

Outcome<float> volume(Client& client, std::optional<float> level, milliseconds timeout) {
  if (auto sent = client.send(client.messages().volume(level)); !sent) return failed(std::move(sent));
  auto reply = await_reply(client, {v1::Envelope::kVolumeLevel}, timeout);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  // An unset level would read as 0, which could not be told from a volume that really is 0.
  if (!reply->volume_level().has_level()) {
    return tl::unexpected(Failure(core::Error(core::ErrorKind::Other, "the agent reported no volume level")));
  }
  return reply->volume_level().level();
}

Outcome<void> send_confirmed(Client& client, const v1::Envelope& envelope, milliseconds timeout) {
  if (auto sent = client.send(envelope); !sent) return failed(std::move(sent));
  // A failed round trip is not returned yet. The agent may have sent a refusal before it dropped
  // the connection, and that says more than the I/O error or timeout, so the inbox is read first.
  auto synced = client.round_trip(timeout);
  // Whatever the agent answered to the envelope arrived before the pong, or before it dropped the
  // connection, so it is already waiting here.
  for (;;) {
    auto pending = client.receive(milliseconds(0));
    if (!pending) break;
    if (pending->has_protocol_error()) return tl::unexpected(refused(pending->protocol_error()));
    if (pending->has_session_end()) return tl::unexpected(ended(pending->session_end()));
  }
  if (!synced) return failed(std::move(synced));
  return {};
}

}  // namespace halvo::phone
