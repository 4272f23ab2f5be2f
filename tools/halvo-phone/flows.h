#pragma once
// The conversations a phone has with the agent, on top of a connected Client: authenticating with a
// token, pairing, asking for the volume, and sending input with a confirmation that the agent has
// handled it. Every refusal of the agent comes back as a Failure that carries its ProtocolError.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "client.h"

namespace halvo::phone {

// Who the phone says it is.
struct Phone {
  std::string client_id;
  std::string name;
};

// The first envelope whose body is one of `wanted`, skipping any other. A ProtocolError or a
// SessionEnd from the agent (when not wanted), the end of the connection and the time limit are
// failures.
Outcome<v1::Envelope> await_reply(Client& client, std::initializer_list<v1::Envelope::BodyCase> wanted,
                                  milliseconds timeout);

// Hello with the token, then the agent's Capabilities.
Outcome<v1::Capabilities> hello(Client& client, const Phone& phone, std::string_view token,
                                milliseconds timeout = milliseconds(5000));

struct Pairing {
  std::string code;         // to compare with the one the computer shows
  std::string fingerprint;  // the agent's, from the challenge; equal to the TLS peer's
  std::string token;        // the secret to present in later Hello messages
  std::string device_id;
  std::string device_name;
  std::string message;
  v1::Capabilities capabilities;
};

struct PairOptions {
  // Called with the challenge as soon as it arrives (to show the code) ...
  std::function<void(const v1::PairChallenge&)> on_challenge;
  // ... and with the result before the session is claimed, so the token can be kept even when the
  // claim is then refused because another phone holds the computer.
  std::function<void(const v1::PairResult&)> on_result;
  milliseconds challenge_timeout{5000};
  milliseconds decision_wait{65000};  // the code is valid for 60 seconds
  milliseconds capabilities_timeout{5000};
};

// PairRequest, PairChallenge, the user's decision on the computer (heartbeats keep the connection
// alive meanwhile), PairResult, then Capabilities. A challenge whose fingerprint differs from the
// certificate of this connection fails: the challenge then comes from someone relaying the agent.
Outcome<Pairing> pair(Client& client, const Phone& phone, const PairOptions& options = {});

// Sets the volume to `level` when given, then returns the level the agent reports. An agent that
// cannot read the volume answers nothing: that is a Timeout failure.
Outcome<float> volume(Client& client, std::optional<float> level, milliseconds timeout = milliseconds(3000));

// Sends `envelope` and confirms with a ping round trip that the agent has handled it; a refusal that
// the agent sent in the meantime is returned as a failure.
Outcome<void> send_confirmed(Client& client, const v1::Envelope& envelope, milliseconds timeout = milliseconds(3000));

}  // namespace halvo::phone
