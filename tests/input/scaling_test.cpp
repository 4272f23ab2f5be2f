/*
 * Pins down how scale_axis turns movement on one axis into whole pixels while a remainder, passed
 * by reference, carries the fraction from one call to the next. A table checks single calls, both
 * the returned step and the remainder left behind. The tests after it cover what a row cannot
 * show: the sign of a zero, and one remainder threaded through several calls. Together the rows
 * fix the order of work: acceleration, then sensitivity, then the carried remainder, then
 * truncation toward zero and a limit of 400 either way.
 */
#include "input/scaling.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace halvo::input {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One call with the remainder before and after it. In the accelerated rows the factor is 1 at 8
// and 2 at 48, so 28, halfway between, gets 1.5 and becomes 42.
struct ScaleCase {
  const char* name;
  bool accelerate;
  float remainder_in;
  float value;
  float sensitivity;
  // For finite input within the limit, this plus remainder_out equals remainder_in plus the scaled
  // value: 0.5 + 0.75 = 1.25 gives 1 and 0.25.
  std::int32_t expected;
  float remainder_out;
};

// Values are chosen to be exact in binary so every expectation is exact, not approximate.
constexpr ScaleCase kCases[] = {
    {"nan value keeps remainder", false, 0.25f, kNan, 1.0f, 0, 0.25f},
    {"infinite value keeps remainder", true, 0.25f, kInf, 1.0f, 0, 0.25f},
    {"negative infinite value", false, -0.5f, -kInf, 1.0f, 0, -0.5f},
    {"nan sensitivity keeps remainder", false, 0.25f, 5.0f, kNan, 0, 0.25f},
    {"infinite sensitivity keeps remainder", false, 0.25f, 5.0f, kInf, 0, 0.25f},
    {"fraction is carried", false, 0.0f, 0.75f, 1.0f, 0, 0.75f},
    {"carried fraction completes a pixel", false, 0.5f, 0.75f, 1.0f, 1, 0.25f},
    {"negative carry completes a pixel", false, -0.5f, -0.75f, 1.0f, -1, -0.25f},
    {"remainder takes the sign of the total", false, 0.5f, -0.25f, 1.0f, 0, 0.25f},
    {"negative total keeps a negative remainder", false, -0.75f, 0.5f, 1.0f, 0, -0.25f},
    {"truncates toward zero when negative", false, 0.0f, -2.75f, 1.0f, -2, -0.75f},
    {"zero", false, 0.0f, 0.0f, 1.0f, 0, 0.0f},
    {"negative zero", false, 0.0f, -0.0f, 1.0f, 0, 0.0f},
    {"exactly the limit", false, 0.0f, 400.0f, 1.0f, 400, 0.0f},
    {"just under the limit", false, 0.0f, 399.75f, 1.0f, 399, 0.75f},
    {"clamped part is lost, fraction kept", false, 0.0f, 400.5f, 1.0f, 400, 0.5f},
    {"beyond the limit", false, 0.0f, 1000.0f, 1.0f, 400, 0.0f},
    {"exactly the negative limit", false, 0.0f, -400.0f, 1.0f, -400, 0.0f},
    {"beyond the negative limit", false, 0.0f, -1000.25f, 1.0f, -400, -0.25f},
    {"huge finite total", false, 0.0f, 1e30f, 1.0f, 400, 0.0f},
    {"sensitivity doubles", false, 0.0f, 0.75f, 2.0f, 1, 0.5f},
    {"sensitivity halves", false, 0.0f, 3.0f, 0.5f, 1, 0.5f},
    {"sensitivity zero keeps the carried fraction", false, 0.5f, 9.0f, 0.0f, 0, 0.5f},
    {"negative sensitivity inverts", false, 0.0f, 3.0f, -1.0f, -3, 0.0f},
    {"acceleration leaves 8 alone", true, 0.0f, 8.0f, 1.0f, 8, 0.0f},
    {"acceleration leaves slow movement alone", true, 0.0f, 7.5f, 1.0f, 7, 0.5f},
    {"acceleration doubles 48", true, 0.0f, 48.0f, 1.0f, 96, 0.0f},
    {"acceleration keeps the sign", true, 0.0f, -48.0f, 1.0f, -96, 0.0f},
    {"acceleration of 28 is 1.5 times", true, 0.0f, 28.0f, 1.0f, 42, 0.0f},
    {"acceleration before sensitivity", true, 0.0f, 48.0f, 0.5f, 48, 0.0f},
    {"acceleration off leaves 48 alone", false, 0.0f, 48.0f, 1.0f, 48, 0.0f},
    {"accelerated result is clamped", true, 0.0f, 400.0f, 1.0f, 400, 0.0f},
    // A total too large for a float must not leave a NaN remainder that would freeze the axis.
    {"overflowing total carries nothing", false, 0.5f, 10000.0f, 3e38f, 400, 0.0f},
    {"overflowing negative total", true, 0.0f, -10000.0f, 3e38f, -400, 0.0f},
    {"nan remainder is not carried on", false, kNan, 5.0f, 1.0f, 0, 0.0f},
    // 0.1f * 10 is 1.0000000149 exactly; rounded to float it is 1.0. Only when the product is
    // rounded before the remainder is added (no double promotion, no fused multiply-add) does
    // nothing remain.
    {"product is rounded to float first", false, -1.0f, 10.0f, 0.1f, 0, 0.0f},
};

TEST(ScaleAxis, Table) {
  for (const ScaleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy, because scale_axis writes the new remainder back and the table is constant.
    float remainder = c.remainder_in;
    EXPECT_EQ(scale_axis(c.accelerate, remainder, c.value, c.sensitivity), c.expected);
    // A NaN left behind fails here too, since NaN equals nothing, not even itself.
    EXPECT_EQ(remainder, c.remainder_out);
  }
}

TEST(ScaleAxis, NonFiniteInputLeavesRemainderBitsUntouched) {
  // "Unchanged" means unchanged: not even a different NaN or a sign flip of zero.
  float remainder = -0.0f;
  EXPECT_EQ(scale_axis(true, remainder, kNan, 1.0f), 0);
  // Comparing with -0.0f would also accept 0.0f; the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(remainder));
}

TEST(ScaleAxis, SlowMovementAccumulatesAcrossFrames) {
  float remainder = 0.0f;
  std::int32_t total = 0;
  for (int frame = 0; frame < 5; ++frame) {
    // The totals before truncation are about 0.4, 0.8, 1.2, 0.6 and 1.0, so the third and fifth
    // frames give a pixel. 0.4 has no exact binary form, so each step is only bounded and the sum
    // is what must match.
    const std::int32_t step = scale_axis(false, remainder, 0.4f, 1.0f);
    SCOPED_TRACE(frame);
    EXPECT_GE(step, 0);
    EXPECT_LE(step, 1);
    total += step;
  }
  EXPECT_EQ(total, 2);
}

TEST(ScaleAxis, QuarterStepsMakeOnePixelOnTheFourthFrame) {
  float remainder = 0.0f;
  // A braced list is evaluated left to right, so the calls share the remainder in order: 0.25,
  // 0.5, 0.75, then 1.0, which yields the pixel.
  const std::int32_t steps[] = {scale_axis(false, remainder, 0.25f, 1.0f), scale_axis(false, remainder, 0.25f, 1.0f),
                                scale_axis(false, remainder, 0.25f, 1.0f), scale_axis(false, remainder, 0.25f, 1.0f)};
  EXPECT_EQ(steps[0] + steps[1] + steps[2], 0);
  EXPECT_EQ(steps[3], 1);
  EXPECT_EQ(remainder, 0.0f);
}

TEST(ScaleAxis, NextFrameStartsFreshAfterAClamp) {
  float remainder = 0.0f;
  EXPECT_EQ(scale_axis(false, remainder, 1000.0f, 1.0f), 400);
  // The 600 pixels cut off by the clamp must not be in the remainder, or this small movement would
  // return 400 again.
  EXPECT_EQ(scale_axis(false, remainder, 1.0f, 1.0f), 1);
  EXPECT_EQ(remainder, 0.0f);
}

}  // namespace
}  // namespace halvo::input
