/*
 * Movement and discrete events take different paths to the command list. Pointer and wheel deltas
 * are added up over the whole frame and become at most one command each, with fractions kept in
 * the caller's AxisRemainders, the only state that outlives a call. Buttons, keys and media keys
 * are converted one by one through from_wire, while gestures expand according to the platform's
 * table.
 */
#include "input/frame_map.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "input/scaling.h"

namespace halvo::input {
namespace {

struct AxisSums {
  float dx;
  float dy;

  // NaN compares unequal to zero, so a NaN sum counts as movement too.
  bool moves() const { return dx != 0.0f || dy != 0.0f; }
};

// Sums in message order, starting from negative zero (the true identity of float addition: a list
// of -0.0 deltas sums to -0.0, not +0.0).
template <typename Deltas>
AxisSums sum_axes(const Deltas& deltas) {
  // With no deltas both sums stay -0.0, which compares equal to zero, so moves() is false.
  AxisSums sums{-0.0f, -0.0f};
  for (const auto& delta : deltas) {
    sums.dx += delta.dx();
    sums.dy += delta.dy();
  }
  return sums;
}

// Protocol numbering starts at 1 (0 is proto3's "unset"); the model's starts at 0.
template <typename Enum>
bool from_wire(std::int32_t value, std::int32_t count, Enum& out) {
  // The check comes before the cast, so `out` keeps its value on failure. With a count of 3, 1
  // becomes 0 and 3 becomes 2, while 0, 4 and negative numbers are refused.
  if (value < 1 || value > count) {
    return false;
  }
  // The cast relies on the model's enumerators being contiguous and in protocol order; reordering
  // them would silently change what the phone's numbers mean.
  out = static_cast<Enum>(value - 1);
  return true;
}

constexpr std::int32_t kWireButtons = 3;
constexpr std::int32_t kWireKeys = 14;  // Backspace..ForwardDelete; the keypad keys never come in
constexpr std::int32_t kWireModifiers = 4;
constexpr std::int32_t kWireMediaKeys = 6;
constexpr float kZoomStep = 0.12f;

void map_pointer(const v1::InputFrame& frame, const InputSettings& settings, AxisRemainders& remainders,
                 std::vector<InputCommand>& out) {
  const AxisSums sums = sum_axes(frame.pointer());
  // Tests the raw sums, not the scaled result. Deltas of +3 and -3 cancel out, giving no command
  // and leaving the remainders untouched.
  if (!sums.moves()) {
    return;
  }
  const bool accelerate = settings.pointer_acceleration;
  const float sensitivity = settings.pointer_sensitivity;
  // Each axis is scaled on its own sum and has its own remainder, so a fraction from one never
  // leaks into the other.
  const std::int32_t dx = scale_axis(accelerate, remainders.pointer_x, sums.dx, sensitivity);
  const std::int32_t dy = scale_axis(accelerate, remainders.pointer_y, sums.dy, sensitivity);
  out.emplace_back(command::MoveRelative{dx, dy});
}

void map_wheel(const v1::InputFrame& frame, const InputSettings& settings, AxisRemainders& remainders,
               std::vector<InputCommand>& out) {
  const AxisSums sums = sum_axes(frame.wheels());
  if (!sums.moves()) {
    return;
  }
  const float sensitivity = settings.scroll_sensitivity;
  // Units become pixels before scaling, so the remainders hold fractions of pixels: a sum of 0.5
  // gives 18 pixels, which the sensitivity then scales.
  const float wheel_x = sums.dx * kWheelPixelsPerUnit;
  const float wheel_y = sums.dy * kWheelPixelsPerUnit;
  // Scrolling passes false here, so the pointer acceleration setting has no effect on it.
  const std::int32_t dx = scale_axis(false, remainders.wheel_x, wheel_x, sensitivity);
  const std::int32_t dy = scale_axis(false, remainders.wheel_y, wheel_y, sensitivity);
  out.emplace_back(command::Scroll{dx, dy});
}

void map_buttons(const v1::InputFrame& frame, std::vector<InputCommand>& out) {
  // Events keep their message order, so a press and release within one frame stay a click.
  for (const v1::ButtonEvent& event : frame.buttons()) {
    Button button{};
    if (from_wire(event.button(), kWireButtons, button)) {
      out.emplace_back(command::Button{event.down(), button});
    }
  }
}

void map_keys(const v1::InputFrame& frame, std::vector<InputCommand>& out) {
  for (const v1::KeyEvent& event : frame.keys()) {
    KeyCode key{};
    if (!from_wire(event.code(), kWireKeys, key)) {
      continue;
    }
    command::Key command{{}, event.down(), key};
    if (event.modifiers_size() > 0) {
      command.modifiers.reserve(static_cast<std::size_t>(event.modifiers_size()));
      for (const std::int32_t value : event.modifiers()) {
        Modifier modifier{};
        // An unknown modifier is dropped alone; the key is still sent with the ones that were
        // recognised.
        if (from_wire(value, kWireModifiers, modifier)) {
          command.modifiers.push_back(modifier);
        }
      }
    }
    out.emplace_back(std::move(command));
  }
}

void map_texts(const v1::InputFrame& frame, std::vector<InputCommand>& out) {
  for (const v1::TextEvent& event : frame.texts()) {
    if (!event.text().empty()) {
      out.emplace_back(command::Text{event.text()});
    }
  }
}

void map_media(const v1::InputFrame& frame, std::vector<InputCommand>& out) {
  for (const v1::MediaEvent& event : frame.media()) {
    MediaKey key{};
    if (from_wire(event.action(), kWireMediaKeys, key)) {
      out.emplace_back(command::Media{key});
    }
  }
}

// Space switching and Mission Control are Control + arrow on the Mac; the release carries no
// modifiers so that Control is not left looking held.
void append_control_arrow(KeyCode arrow, std::vector<InputCommand>& out) {
  out.emplace_back(command::Key{{Modifier::Control}, true, arrow});
  out.emplace_back(command::Key{{}, false, arrow});
}

// Actions 1 to 3: next desktop, previous desktop, overview.
void append_desktop_gesture(std::int32_t action, GestureTable table, std::vector<InputCommand>& out) {
  // `action` must be 1 to 3, which the switch in map_gestures ensures; any other value would index
  // outside kArrows.
  if (table == GestureTable::Macos) {
    constexpr KeyCode kArrows[] = {KeyCode::ArrowRight, KeyCode::ArrowLeft, KeyCode::ArrowUp};
    append_control_arrow(kArrows[action - 1], out);
  } else if (action == 3) {
    // Super alone, pressed and released, opens the overview of GNOME, KDE and most others.
    out.emplace_back(command::Key{{}, true, KeyCode::Command});
    out.emplace_back(command::Key{{}, false, KeyCode::Command});
  } else {
    // Only 1 and 2 get here: 1 steps forward by one desktop, 2 steps back.
    out.emplace_back(command::SwitchDesktop{action == 1 ? 1 : -1});
  }
}

void map_gestures(const v1::InputFrame& frame, GestureTable table, std::vector<InputCommand>& out) {
  for (const v1::GestureEvent& event : frame.gestures()) {
    switch (event.action()) {
      case 1:
      case 2:
      case 3: append_desktop_gesture(event.action(), table, out); break;
      // Zooming in and out use the same step with opposite signs, one Magnify per event.
      case 4: out.emplace_back(command::Magnify{kZoomStep}); break;
      case 5: out.emplace_back(command::Magnify{-kZoomStep}); break;
      default: break;
    }
  }
}

// An upper bound of the commands one frame yields, so the list grows at most once.
std::size_t max_commands(const v1::InputFrame& frame) {
  return 2 + static_cast<std::size_t>(frame.buttons_size() + frame.keys_size() + frame.texts_size() +
                                      frame.media_size() + 2 * frame.gestures_size());
}

}  // namespace

void map_frame(const v1::InputFrame& frame, const InputSettings& settings, AxisRemainders& remainders,
               std::vector<InputCommand>& out) {
  out.reserve(out.size() + max_commands(frame));
  map_pointer(frame, settings, remainders, out);
  // Tests presence rather than value, so a position of (0, 0) still yields a move. Coming after
  // the relative move, it has the last word on where the pointer ends up.
  if (frame.has_pointer_position()) {
    out.emplace_back(command::MoveAbsolute{frame.pointer_position().x(), frame.pointer_position().y()});
  }
  // Buttons follow both moves so that a press lands where this frame put the pointer.
  map_buttons(frame, out);
  map_wheel(frame, settings, remainders, out);
  map_keys(frame, out);
  map_texts(frame, out);
  map_media(frame, out);
  map_gestures(frame, settings.gestures, out);
}

std::vector<InputCommand> map_frame(const v1::InputFrame& frame, const InputSettings& settings,
                                    AxisRemainders& remainders) {
  std::vector<InputCommand> out;
  map_frame(frame, settings, remainders, out);
  return out;
}

}  // namespace halvo::input
