#pragma once
// What a session asks its connection to do, in the order the connection must do it. The session
// itself does no I/O; the connection loop carries these out.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halvo/v1.pb.h"

namespace halvo::session {

// Queue this envelope for sending.
struct Send {
  v1::Envelope envelope;
};

// Show the approval prompt on this computer.
struct RequestApproval {
  std::string client_name;
  std::string code;
};

// Inject this frame if the session may still send input. The frame lives inside the envelope that was
// handed to `on_envelope` and is not copied, so that input costs no allocation beyond the parse: the
// pointer stays valid until that envelope is next changed or destroyed.
struct Input {
  const v1::InputFrame* frame = nullptr;
};

// Set the output volume when a level is given, then report the current volume.
struct Volume {
  std::optional<float> level;
};

// Claim this computer's single active session for the phone and, on success, send the capabilities.
struct Claim {
  std::string client_id;
};

// End the connection after the steps before it.
struct Close {};

using Step = std::variant<Send, RequestApproval, Input, Volume, Claim, Close>;
using Steps = std::vector<Step>;

}  // namespace halvo::session
