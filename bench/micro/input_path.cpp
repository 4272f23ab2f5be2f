/*
 * Builds sample frames and takes them through the agent's input stages in one process. The
 * constructor pairs a phone, authenticates it and claims the session; without all three, handle()
 * has nothing to run on. From there decode() fills envelope_, step() turns that envelope into
 * steps_, and inject() maps a frame into commands_ and applies them, so handle() must keep this
 * order. The buffers are members, reused from one message to the next, so an object serves one
 * message at a time.
 */
#include "micro/input_path.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include "protocol/envelope.h"

namespace halvo::bench {
namespace {

constexpr std::string_view kClientId = "bench-phone";
constexpr std::string_view kToken = "bench-token-bench-token-bench-token-bench-t";

// Uses the same id and token that the constructor puts in the pair store; they have to change
// together.
v1::Envelope hello() {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.set_seq(1);
  v1::Hello& body = *envelope.mutable_hello();
  body.set_client_id(std::string(kClientId));
  body.set_client_name("Bench");
  body.set_token(std::string(kToken));
  return envelope;
}

}  // namespace

v1::InputFrame typical_frame() {
  v1::InputFrame frame;
  v1::PointerDelta& delta = *frame.add_pointer();
  delta.set_dx(3.25F);
  delta.set_dy(-1.5F);
  return frame;
}

v1::InputFrame heavy_frame() {
  v1::InputFrame frame;
  // The four loops add 192 + 32 + 16 + 16 = 256 entries. The modulo terms vary the values: dx runs
  // from 0.75 to 6.75 and dy from 0 down to -2.
  for (int i = 0; i < 192; ++i) {
    v1::PointerDelta& delta = *frame.add_pointer();
    delta.set_dx(0.75F + static_cast<float>(i % 7));
    delta.set_dy(-0.5F * static_cast<float>(i % 5));
  }
  for (int i = 0; i < 32; ++i) {
    v1::WheelDelta& wheel = *frame.add_wheels();
    wheel.set_dy(0.25F);
  }
  for (int i = 0; i < 16; ++i) {
    v1::ButtonEvent& button = *frame.add_buttons();
    button.set_button(1 + i % 3);
    button.set_down(i % 2 == 0);
  }
  for (int i = 0; i < 16; ++i) {
    v1::KeyEvent& key = *frame.add_keys();
    key.set_code(1 + i % 14);
    key.set_down(i % 2 == 0);
    // Entries 0, 4, 8 and 12 get the modifier; their indexes are even, so all four are presses.
    if (i % 4 == 0) key.add_modifiers(3);
  }
  return frame;
}

std::string frame_message(const v1::InputFrame& frame) {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.set_seq(42);
  *envelope.mutable_input_frame() = frame;
  return protocol::encode(envelope);
}

InputPath::InputPath() : client_id_(kClientId) {
  trust::PairStore store;
  if (!store.remember(kClientId, "Bench", kToken)) throw std::runtime_error("pairing the bench phone failed");
  // The job callback runs its job at once on the calling thread, so that work stays inside the
  // time and allocation count being measured.
  state::AppState::Parts parts{
      trust::Identity{"0b6f4a52-8c1e-4d7a-9a35-2f1d7c9e0a11", "Bench", {}, {}, std::string(64, 'a')},
      std::move(store),
      settings::Settings{},
      backend_,
      [](std::function<void()> job) { job(); },
      nullptr};
  state_ = state::AppState::create(std::move(parts));

  v1::Envelope greeting = hello();
  state_->with_store([&](trust::PairStore& s) {
    session_.on_envelope(greeting, s, session::SessionMachine::Clock::now(), state_->identity().fingerprint, steps_);
  });
  if (session_.state() != session::State::Authenticated) throw std::runtime_error("the bench phone was refused");
  auto claim = state_->claim(client_id_);
  if (!claim) throw std::runtime_error("the bench phone could not claim the session");
  // Kept because inject() must present this id with the client id to be authorized.
  session_id_ = claim->session_id;
}

bool InputPath::handle(std::string_view message) {
  if (!decode(message) || !step()) return false;
  // A step other than Input counts as a refusal, but Input steps ahead of it have already been
  // injected by then.
  for (const session::Step& s : steps_) {
    const auto* input = std::get_if<session::Input>(&s);
    if (input == nullptr || !inject(*input->frame)) return false;
  }
  return true;
}

bool InputPath::decode(std::string_view message) { return protocol::decode_into(message, envelope_).has_value(); }

bool InputPath::step() {
  const auto now = session::SessionMachine::Clock::now();
  const std::string& fingerprint = state_->identity().fingerprint;
  state_->with_store([&](trust::PairStore& s) { session_.on_envelope(envelope_, s, now, fingerprint, steps_); });
  return !steps_.empty();
}

// As the connection injects: the guard for the whole frame, the sensitivities read once per frame.
bool InputPath::inject(const v1::InputFrame& frame) {
  // The guard lives until the function returns, so it covers the mapping and every apply_input.
  // Without one, nothing is mapped and commands_ keeps its old contents.
  auto guard = state_->authorize_input(client_id_, session_id_);
  if (!guard) return false;
  const settings::Settings settings = state_->settings();
  const input::InputSettings mapping{settings.pointer_sensitivity, settings.pointer_acceleration,
                                     settings.scroll_sensitivity};
  // clear() keeps the vector's capacity, so later frames of the same size need no new buffer.
  commands_.clear();
  input::map_frame(frame, mapping, remainders_, commands_);
  for (const input::InputCommand& command : commands_) state_->apply_input(command);
  return true;
}

// Mapping alone, with no guard and nothing applied. It uses the default settings_ rather than the
// state's, but shares commands_ and remainders_ with inject().
void InputPath::map(const v1::InputFrame& frame) {
  commands_.clear();
  input::map_frame(frame, settings_, remainders_, commands_);
}

}  // namespace halvo::bench
