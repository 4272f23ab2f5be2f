#include "input/scaling.h"

#include <cmath>

namespace halvo::input {
namespace {

// Slow movement passes unchanged; past 8 units the gain grows linearly, doubling at 48.
float accelerated(float value) {
  const float magnitude = std::fabs(value);
  const float factor = magnitude < 8.0f ? 1.0f : 1.0f + (magnitude - 8.0f) / 40.0f;
  return std::copysign(magnitude * factor, value);
}

}  // namespace

std::int32_t scale_axis(bool accelerate, float& remainder, float value, float sensitivity) {
  if (!std::isfinite(value) || !std::isfinite(sensitivity)) {
    return 0;
  }
  if (accelerate) {
    value = accelerated(value);
  }
  const float total = sensitivity * value + remainder;
  const float whole = std::trunc(total);
  const float fraction = total - whole;
  // A product too large for a float makes `total` infinite and `fraction` NaN (inf - inf). A NaN
  // remainder would poison every later frame of the connection and freeze this axis, so an
  // overflowing step carries nothing instead.
  remainder = std::isnan(fraction) ? 0.0f : fraction;
  if (std::isnan(whole)) {
    return 0;
  }
  if (whole >= static_cast<float>(kMaxAxisStep)) {
    return kMaxAxisStep;
  }
  if (whole <= static_cast<float>(-kMaxAxisStep)) {
    return -kMaxAxisStep;
  }
  return static_cast<std::int32_t>(whole);
}

}  // namespace halvo::input
