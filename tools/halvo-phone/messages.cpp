/*
 * Turns typed names into wire values and builds the protobuf envelopes that a phone sends. Name
 * parsing scans constant tables and yields nullopt for an unknown word. Numbered messages start in
 * next(), which stamps the version and advances seq_, the only state a builder keeps. Input
 * methods fill a local InputFrame and hand it to frame(), so each such call uses exactly one
 * sequence number, however many events the frame holds. Envelopes should be sent in the order they
 * were built if their numbers are to rise on the wire.
 */
#include "messages.h"

#include <chrono>
#include <string>
#include <utility>

#include "core/crypto.h"

namespace halvo::phone {
namespace {

template <class T>
struct Named {
  std::string_view name;
  T value;
};

constexpr Named<Button> kButtons[] = {{"left", Button::left}, {"right", Button::right}, {"middle", Button::middle}};

// Several names may share one value, such as "esc" and "escape". "left" also appears in kButtons,
// so the table searched decides whether it means a button or an arrow key.
constexpr Named<Key> kKeys[] = {
    {"backspace", Key::backspace},
    {"return", Key::enter},
    {"enter", Key::enter},
    {"tab", Key::tab},
    {"escape", Key::escape},
    {"esc", Key::escape},
    {"left", Key::left},
    {"arrow-left", Key::left},
    {"right", Key::right},
    {"arrow-right", Key::right},
    {"up", Key::up},
    {"arrow-up", Key::up},
    {"down", Key::down},
    {"arrow-down", Key::down},
    {"command", Key::command},
    {"cmd", Key::command},
    {"option", Key::option},
    {"alt", Key::option},
    {"shift", Key::shift},
    {"control", Key::control},
    {"ctrl", Key::control},
    {"space", Key::space},
    {"delete", Key::forward_delete},
    {"forward-delete", Key::forward_delete},
};

constexpr Named<Modifier> kModifiers[] = {
    {"command", Modifier::command}, {"cmd", Modifier::command}, {"option", Modifier::option},
    {"alt", Modifier::option},      {"shift", Modifier::shift}, {"control", Modifier::control},
    {"ctrl", Modifier::control},
};

// The array reference lets N be deduced, so a new table row needs no separate count. Matching is
// exact and case-sensitive, and the first match wins: "Esc" finds nothing.
template <class T, std::size_t N>
std::optional<T> lookup(const Named<T> (&table)[N], std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

void add_key(v1::InputFrame& frame, Key key, bool down, std::span<const Modifier> modifiers) {
  auto* event = frame.add_keys();
  event->set_code(static_cast<std::int32_t>(key));
  event->set_down(down);
  for (Modifier m : modifiers) event->add_modifiers(static_cast<std::int32_t>(m));
}

}  // namespace

std::optional<Button> parse_button(std::string_view name) { return lookup(kButtons, name); }

std::optional<Key> parse_key(std::string_view name) { return lookup(kKeys, name); }

// For "cmd,shift" the first pass finds the comma at 3, stores command and keeps "shift"; the
// second finds no comma, stores shift and returns. Repeated names are kept as repeated entries.
std::optional<std::vector<Modifier>> parse_modifiers(std::string_view list) {
  std::vector<Modifier> out;
  // Without this check an empty list would be looked up as an empty name and rejected.
  if (list.empty()) return out;
  for (;;) {
    const auto comma = list.find(',');
    // With no comma left, find gives npos and substr(0, npos) takes the whole remainder. A
    // trailing or doubled comma yields an empty item, which no table row matches, so "cmd," is
    // rejected.
    auto modifier = lookup(kModifiers, list.substr(0, comma));
    if (!modifier) return std::nullopt;
    out.push_back(*modifier);
    if (comma == std::string_view::npos) return out;
    list = list.substr(comma + 1);
  }
}

v1::Envelope Messages::next() {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  // Incrementing first makes the first envelope 1 and lets last_seq() report the newest number
  // used, or 0 before any.
  envelope.set_seq(++seq_);
  return envelope;
}

v1::Envelope Messages::hello(std::string_view client_id, std::string_view name, std::string_view token) {
  auto envelope = next();
  auto* hello = envelope.mutable_hello();
  hello->set_client_id(std::string(client_id));
  hello->set_client_name(std::string(name));
  hello->set_token(std::string(token));
  hello->set_protocol_version(1);
  return envelope;
}

v1::Envelope Messages::pair_request(std::string_view client_id, std::string_view name) {
  auto envelope = next();
  auto* request = envelope.mutable_pair_request();
  request->set_client_id(std::string(client_id));
  request->set_client_name(std::string(name));
  const auto nonce = core::random_bytes(16);
  // The nonce is raw bytes, copied by iterator range so that zero bytes survive.
  request->set_client_nonce(std::string(nonce.begin(), nonce.end()));
  return envelope;
}

v1::Envelope Messages::pair_decision(std::optional<bool> approve) {
  auto envelope = next();
  auto* decision = envelope.mutable_pair_decision();
  if (approve) decision->set_approve(*approve);
  return envelope;
}

v1::Envelope Messages::frame(v1::InputFrame frame) {
  auto envelope = next();
  *envelope.mutable_input_frame() = std::move(frame);
  return envelope;
}

v1::Envelope Messages::move(float dx, float dy) {
  v1::InputFrame frame;
  auto* delta = frame.add_pointer();
  delta->set_dx(dx);
  delta->set_dy(dy);
  // The local variable hides the method of the same name, so this-> is needed to reach it.
  return this->frame(std::move(frame));
}

v1::Envelope Messages::position(float x, float y) {
  v1::InputFrame frame;
  frame.mutable_pointer_position()->set_x(x);
  frame.mutable_pointer_position()->set_y(y);
  return this->frame(std::move(frame));
}

v1::Envelope Messages::button(Button button, bool down) {
  v1::InputFrame frame;
  auto* event = frame.add_buttons();
  event->set_button(static_cast<std::int32_t>(button));
  event->set_down(down);
  return this->frame(std::move(frame));
}

v1::Envelope Messages::click(Button button) {
  v1::InputFrame frame;
  // Order matters: the press must be added before the release.
  for (bool down : {true, false}) {
    auto* event = frame.add_buttons();
    event->set_button(static_cast<std::int32_t>(button));
    event->set_down(down);
  }
  return this->frame(std::move(frame));
}

v1::Envelope Messages::key(Key key, std::span<const Modifier> modifiers) {
  v1::InputFrame frame;
  add_key(frame, key, true, modifiers);
  add_key(frame, key, false, modifiers);
  return this->frame(std::move(frame));
}

v1::Envelope Messages::type(std::string_view text) {
  v1::InputFrame frame;
  frame.add_texts()->set_text(std::string(text));
  return this->frame(std::move(frame));
}

v1::Envelope Messages::scroll(float dx, float dy) {
  v1::InputFrame frame;
  auto* wheel = frame.add_wheels();
  wheel->set_dx(dx);
  wheel->set_dy(dy);
  return this->frame(std::move(frame));
}

v1::Envelope Messages::volume(std::optional<float> level) {
  auto envelope = next();
  auto* volume = envelope.mutable_volume_level();
  // Level 0 is still set explicitly, which keeps it distinct from a request without a level.
  if (level) volume->set_level(*level);
  return envelope;
}

v1::Envelope Messages::session_end(std::string_view reason) {
  auto envelope = next();
  envelope.mutable_session_end()->set_reason(std::string(reason));
  return envelope;
}

// Skips next(), so a heartbeat leaves seq at its default of 0 and makes no gap in the numbered
// messages.
v1::Envelope Messages::heartbeat(std::uint64_t unix_ms) {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.mutable_heartbeat()->set_unix_ms(unix_ms);
  return envelope;
}

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace halvo::phone
