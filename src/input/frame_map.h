#pragma once
// Turning one phone input frame into the ordered commands a backend injects. Pure and portable:
// no platform service is touched, so every rule is tested on any machine.

#include <vector>

#include "halvo/v1.pb.h"
#include "input/commands.h"

namespace halvo::input {

// The three user settings the mapping needs, taken from the agent's settings record by the
// caller so that this module stays below the agent's modules.
struct InputSettings {
  float pointer_sensitivity = 1.0f;
  bool pointer_acceleration = false;
  float scroll_sensitivity = 1.0f;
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
void map_frame(const v1::InputFrame& frame, const InputSettings& settings,
               AxisRemainders& remainders, std::vector<InputCommand>& out);

// The same, into a fresh list.
std::vector<InputCommand> map_frame(const v1::InputFrame& frame, const InputSettings& settings,
                                    AxisRemainders& remainders);

}  // namespace halvo::input
