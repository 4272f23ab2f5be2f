#pragma once
// Envelopes as a phone sends them, and readers for the steps a session returns.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "agent/session/session_machine.h"
#include "agent/trust/pair_store.h"

namespace halvo::session::testing {

inline const SessionMachine::Clock::time_point kT0 = SessionMachine::Clock::time_point(std::chrono::hours(1));
inline constexpr std::string_view kFingerprint = "ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12ab12";

inline v1::Envelope from_phone() {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  return envelope;
}

inline v1::Envelope hello(std::string_view id, std::string_view name, std::string_view token) {
  v1::Envelope envelope = from_phone();
  v1::Hello& body = *envelope.mutable_hello();
  body.set_client_id(std::string(id));
  body.set_client_name(std::string(name));
  body.set_token(std::string(token));
  return envelope;
}

inline v1::Envelope pair_request(std::string_view id, std::string_view name) {
  v1::Envelope envelope = from_phone();
  envelope.mutable_pair_request()->set_client_id(std::string(id));
  envelope.mutable_pair_request()->set_client_name(std::string(name));
  return envelope;
}

inline v1::Envelope heartbeat() {
  v1::Envelope envelope = from_phone();
  envelope.mutable_heartbeat()->set_unix_ms(1);
  return envelope;
}

// The phone's messages go through a named envelope, as the connection keeps its own.
inline Steps feed(SessionMachine& session, trust::PairStore& store, v1::Envelope envelope,
                  SessionMachine::Clock::time_point now = kT0) {
  return session.on_envelope(envelope, store, now, kFingerprint);
}

// A session of `id` that has presented a valid token.
inline void authenticate(SessionMachine& session, trust::PairStore& store, std::string_view id = "phone-1") {
  const std::string token = trust::PairStore::random_token();
  ASSERT_TRUE(store.remember(id, "", token));
  Steps steps = feed(session, store, hello(id, "", token));
  ASSERT_EQ(steps.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<Claim>(steps[0]));
}

// The single error sent by `steps`, with `closes` saying whether a Close follows it.
struct Refusal {
  std::uint32_t code = 0;
  std::string message;
  bool closes = false;
  std::uint64_t seq = 0;
};

inline Refusal refusal(const Steps& steps) {
  Refusal result;
  if (steps.empty() || steps.size() > 2) {
    ADD_FAILURE() << "expected an error (and a close), got " << steps.size() << " steps";
    return result;
  }
  const Send* send = std::get_if<Send>(&steps[0]);
  if (send == nullptr || !send->envelope.has_protocol_error()) {
    ADD_FAILURE() << "first step is not a ProtocolError";
    return result;
  }
  result.code = send->envelope.protocol_error().code();
  result.message = send->envelope.protocol_error().message();
  result.seq = send->envelope.seq();
  result.closes = steps.size() == 2 && std::holds_alternative<Close>(steps[1]);
  return result;
}

}  // namespace halvo::session::testing
