#pragma once
// Turning one phone input frame into the ordered commands a backend injects. Pure and portable:
// no platform service is touched, so every rule is tested on any machine.

#include <cstdint>
#include <vector>

#include "halvo/v1.pb.h"
#include "input/commands.h"

namespace halvo::input {

// What the desktop gestures (next desktop, previous desktop, overview) become. On a Mac they are
// the system's Control+arrow shortcuts. On a Linux desktop those keys would reach the focused
// window (Control+Right jumps a word in a text field), so the desktop is switched through the
// window manager and the overview opened with the Super key, as the desktop's own keys do.
enum class GestureTable : std::uint8_t { Macos, Linux };

#if defined(__APPLE__)
inline constexpr GestureTable kSystemGestureTable = GestureTable::Macos;
#else
inline constexpr GestureTable kSystemGestureTable = GestureTable::Linux;
#endif

// The three user settings the mapping needs, taken from the agent's settings record by the
// caller so that this module stays below the agent's modules, and the platform's gesture table.
struct InputSettings {
  float pointer_sensitivity = 1.0f;
  bool pointer_acceleration = false;
  float scroll_sensitivity = 1.0f;
  GestureTable gestures = kSystemGestureTable;
};

// The fractions of a pixel not yet turned into movement. One set lives as long as a connection,
// so slow finger movement accumulates from frame to frame.
struct AxisRemainders {
  float pointer_x = 0.0f;
  float pointer_y = 0.0f;
  float wheel_x = 0.0f;
  float wheel_y = 0.0f;
  bool operator==(const AxisRemainders&) const = default;
};

// Wheel units from the phone are multiplied by this many pixels before the scroll sensitivity.
inline constexpr float kWheelPixelsPerUnit = 36.0f;

// Appends the commands of `frame` to `out` (which is not cleared): relative move, absolute move,
// buttons, scroll, keys, texts, media, gestures, in that order. Values the model does not know
// (button 4, key code 15, ...) are skipped. Callers on the hot path keep `out` between frames so
// its capacity is reused.
void map_frame(const v1::InputFrame& frame, const InputSettings& settings, AxisRemainders& remainders,
               std::vector<InputCommand>& out);

// The same, into a fresh list.
std::vector<InputCommand> map_frame(const v1::InputFrame& frame, const InputSettings& settings,
                                    AxisRemainders& remainders);

}  // namespace halvo::input
