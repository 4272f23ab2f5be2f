#pragma once
// Turning the phone's fractional axis movement into whole pixels.

#include <cstdint>

namespace halvo::input {

// The largest movement, in pixels, that one axis produces from one frame.
inline constexpr std::int32_t kMaxAxisStep = 400;

// Scales `value` by `sensitivity` (after the acceleration curve when `accelerate` is set), adds the
// fraction carried in `remainder`, and returns the whole pixels, truncated toward zero and clamped
// to +-kMaxAxisStep. The fraction left over is stored back in `remainder`; what the clamp cuts off
// is dropped. A non-finite value or sensitivity gives 0 and leaves the remainder alone.
// Every step is single precision, in a fixed order, so the same input gives the same pixels on
// every build.
std::int32_t scale_axis(bool accelerate, float& remainder, float value, float sensitivity);

}  // namespace halvo::input
