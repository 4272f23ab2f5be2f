#pragma once
// The platform-neutral input model: what a phone's frame turns into, and the interface of the
// injector that carries it out. Nothing here knows about the wire format or any platform.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvo::input {

// One byte each: the backend keeps buttons and keys in sets and maps keyed by these values.
enum class Button : std::uint8_t { Left = 0, Right = 1, Middle = 2 };

enum class Modifier : std::uint8_t { Command = 0, Option = 1, Shift = 2, Control = 3 };

// The frame mapping produces only Backspace..ForwardDelete; the keypad keys exist for the backend's
// key table.
enum class KeyCode : std::uint8_t {
  Backspace = 0,
  Return = 1,
  Tab = 2,
  Escape = 3,
  ArrowLeft = 4,
  ArrowRight = 5,
  ArrowUp = 6,
  ArrowDown = 7,
  Command = 8,
  Option = 9,
  Shift = 10,
  Control = 11,
  Space = 12,
  ForwardDelete = 13,
  KeypadPlus = 14,
  KeypadMinus = 15,
};

enum class MediaKey : std::uint8_t {
  PlayPause = 0,
  NextTrack = 1,
  PreviousTrack = 2,
  VolumeUp = 3,
  VolumeDown = 4,
  Mute = 5,
};

// The alternatives of InputCommand. They live in their own namespace because `Button` is both a
// command and the enumeration of mouse buttons.
namespace command {

// Whole pixels in screen coordinates, y growing downwards.
struct MoveRelative {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const MoveRelative&) const = default;
};

// A normalised position on the main display, 0..1 on each axis.
struct MoveAbsolute {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const MoveAbsolute&) const = default;
};

struct Button {
  bool pressed = false;
  input::Button button = input::Button::Left;
  bool operator==(const Button&) const = default;
};

// Pixels, horizontal and vertical.
struct Scroll {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const Scroll&) const = default;
};

// The modifiers held for this one event; order and duplicates are the phone's.
struct Key {
  std::vector<Modifier> modifiers;
  bool pressed = false;
  KeyCode key = KeyCode::Backspace;
  bool operator==(const Key&) const = default;
};

// UTF-8, typed character by character.
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};

// One press-and-release.
struct Media {
  MediaKey key = MediaKey::PlayPause;
  bool operator==(const Media&) const = default;
};

// One pinch step; positive zooms in.
struct Magnify {
  float value = 0.0f;
  bool operator==(const Magnify&) const = default;
};

// The desktop `step` places after the current one (negative: before it), through the window
// manager rather than a shortcut that the focused window would see too.
struct SwitchDesktop {
  std::int32_t step = 0;
  bool operator==(const SwitchDesktop&) const = default;
};

}  // namespace command

// The alternatives' order is part of the model (index 0 MoveRelative .. 7 Magnify); desktops that
// are switched by their window manager add 8 SwitchDesktop.
using InputCommand =
    std::variant<command::MoveRelative, command::MoveAbsolute, command::Button, command::Scroll, command::Key,
                 command::Text, command::Media, command::Magnify, command::SwitchDesktop>;

// A platform injector. The application state calls `apply`, `resume` and `release_all` only while
// holding its own lock around the backend, so implementations need no locking of their own state.
class InputBackend {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~InputBackend() = default;

  // Injects one command. Nothing is reported: a command that cannot be carried out is dropped. A
  // command that would have to wait partway (a text whose next characters wait for the system) is
  // carried out up to there; `unfinished` then says from when `resume` may go on with the rest.
  virtual void apply(const InputCommand& command) = 0;
  virtual std::optional<TimePoint> unfinished() const { return std::nullopt; }
  // Goes on with the unfinished command, again up to its next wait.
  virtual void resume() {}

  // Drops the rest of an unfinished command, ends a pinch gesture in progress and releases every
  // button and key believed to be held.
  virtual void release_all() = 0;

  // A phone takes control of the input, or leaves it (after release_all). A backend that lends the
  // input out per phone (a compositor's remote-desktop session) starts and stops it here.
  virtual void control_started() {}
  virtual void control_ended() {}

  // User-facing reasons why input may not work right now; empty when all is well.
  virtual std::vector<std::string> warnings() const = 0;
};

}  // namespace halvo::input
