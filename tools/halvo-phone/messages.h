#pragma once
// The phone's side of the v1 vocabulary: builders for every message a phone sends, numbered per
// connection, and the names a person types for buttons, keys and modifiers.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "halvo/v1.pb.h"

namespace halvo::phone {

namespace v1 = ::halvo::v1;

// Wire values of ButtonEvent.button.
enum class Button : std::int32_t { left = 1, right = 2, middle = 3 };

// Wire values of KeyEvent.code.
enum class Key : std::int32_t {
  backspace = 1,
  enter = 2,
  tab = 3,
  escape = 4,
  left = 5,
  right = 6,
  up = 7,
  down = 8,
  command = 9,
  option = 10,
  shift = 11,
  control = 12,
  space = 13,
  forward_delete = 14,
};

// Wire values of KeyEvent.modifiers.
enum class Modifier : std::int32_t { command = 1, option = 2, shift = 3, control = 4 };

// "left", "right", "middle".
std::optional<Button> parse_button(std::string_view name);
// Lower-case names with common aliases: "return"/"enter", "esc", "arrow-left"/"left", "cmd", "alt",
// "ctrl", "delete" (forward delete) and so on.
std::optional<Key> parse_key(std::string_view name);
// A comma-separated list such as "cmd,shift"; nullopt when any item is unknown. Empty gives {}.
std::optional<std::vector<Modifier>> parse_modifiers(std::string_view list);

// Builds the phone's envelopes. Every envelope carries protocol version 1 and the next sequence
// number of this builder (1, 2, 3, ...), except heartbeats, which carry 0 as the agent's do.
class Messages {
 public:
  v1::Envelope hello(std::string_view client_id, std::string_view name, std::string_view token);
  // With a fresh 16-byte random client nonce.
  v1::Envelope pair_request(std::string_view client_id, std::string_view name);
  // nullopt leaves `approve` absent, which the agent treats as no decision at all.
  v1::Envelope pair_decision(std::optional<bool> approve);
  v1::Envelope frame(v1::InputFrame frame);
  v1::Envelope move(float dx, float dy);
  v1::Envelope position(float x, float y);
  v1::Envelope button(Button button, bool down);
  v1::Envelope click(Button button);  // press and release in one frame
  // Press and release in one frame, both carrying the modifiers.
  v1::Envelope key(Key key, std::span<const Modifier> modifiers = {});
  v1::Envelope type(std::string_view text);
  v1::Envelope scroll(float dx, float dy);
  // Without a level the agent only reports the current volume.
  v1::Envelope volume(std::optional<float> level);
  v1::Envelope session_end(std::string_view reason);
  static v1::Envelope heartbeat(std::uint64_t unix_ms);

  std::uint64_t last_seq() const { return seq_; }

 private:
  v1::Envelope next();

  std::uint64_t seq_ = 0;
};

// Milliseconds since 1970 on the wall clock, 0 before it.
std::uint64_t unix_ms_now();

}  // namespace halvo::phone
