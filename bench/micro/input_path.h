#pragma once
// The agent's per-message work for a paired phone's input, outside the network: the same calls, in
// the same order and with the same reused buffers as the connection loop, ending in an injector that
// does nothing. The session is authenticated and holds the computer before the first frame.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session/session_machine.h"
#include "agent/state/app_state.h"
#include "halvo/v1.pb.h"
#include "input/commands.h"
#include "input/frame_map.h"

namespace halvo::bench {

// Injects nothing and records nothing, so the benchmark measures only the agent's own work.
class NullInputBackend : public input::InputBackend {
 public:
  void apply(const input::InputCommand&) override { ++applied_; }
  void release_all() override {}
  std::vector<std::string> warnings() const override { return {}; }
  std::uint64_t applied() const { return applied_; }

 private:
  std::uint64_t applied_ = 0;
};

// One pointer delta: what a phone sends for each touch move of a trackpad at 60 Hz.
v1::InputFrame typical_frame();
// The most a single frame may carry (256 entries): pointer deltas, wheel steps, button and key
// presses, with a modifier on some keys.
v1::InputFrame heavy_frame();
// The frame as one binary WebSocket message from the phone.
std::string frame_message(const v1::InputFrame& frame);

class InputPath {
 public:
  InputPath();

  // Decode, session, authorise, map and inject, as the connection does for one binary message.
  // False when anything on the way refused the message.
  bool handle(std::string_view message);

  // The stages one by one, for a breakdown of `handle`.
  bool decode(std::string_view message);
  bool step();  // the session's verdict on the envelope last decoded
  bool inject(const v1::InputFrame& frame);
  void map(const v1::InputFrame& frame);

  const v1::Envelope& envelope() const { return envelope_; }
  std::uint64_t applied() const { return backend_->applied(); }

 private:
  std::shared_ptr<NullInputBackend> backend_ = std::make_shared<NullInputBackend>();
  std::shared_ptr<state::AppState> state_;
  session::SessionMachine session_;
  std::uint64_t session_id_ = 0;
  std::string client_id_;
  v1::Envelope envelope_;
  session::Steps steps_;
  std::vector<input::InputCommand> commands_;
  input::AxisRemainders remainders_;
  input::InputSettings settings_;
};

}  // namespace halvo::bench
