/*
 * Checks how a display state reply in GVariant text becomes a list of monitors, and how a point is
 * matched to one of them. The tests feed parse() with replies that differ in layout mode, scale,
 * rotation and shape, then compare connectors, rectangles and stream scales.
 */
#include "input/linux/wayland/mutter/display_layout.h"

#include <gtest/gtest.h>

namespace halvo::input::wayland::mutter {
namespace {

// GetCurrentState replies as mutter 43 gives them, cut to what the layout reads.
std::vector<Monitor> parse(const char* text) {
  // The reference returned is not floating, so it is released below; a text that fails to parse
  // gives null, which is still passed on.
  GVariant* state = g_variant_parse(nullptr, text, nullptr, nullptr, nullptr);
  EXPECT_NE(state, nullptr) << text;
  auto monitors = parse_current_state(state);
  if (state != nullptr) g_variant_unref(state);
  return monitors;
}

// Meta-1 comes first among the logical monitors and its current mode is second in its list, so
// taking the first entry of either would fail. An empty dictionary needs its @a{sv} type unless a
// neighbour in the array supplies it.
constexpr const char* kTwoPhysical =
    "(uint32 2, [(('Meta-0', 'V', 'P', '0'), [('1920x1080@60', 1920, 1080, 60.0, 1.0, [1.0, 2.0], "
    "{'is-current': <true>})], @a{sv} {}), (('Meta-1', 'V', 'P', '1'), [('1280x720@60', 1280, 720, 60.0, 1.0, "
    "[1.0], {'is-current': <false>}), ('2560x1440@60', 2560, 1440, 60.0, 2.0, [2.0], {'is-current': <true>})], "
    "@a{sv} {})], [(1920, 0, 2.0, uint32 0, false, [('Meta-1', 'V', 'P', '1')], @a{sv} {}), (0, 0, 1.0, 0, true, "
    "[('Meta-0', 'V', 'P', '0')], {})], {'layout-mode': <uint32 2>})";

TEST(DisplayLayout, PhysicalLayoutKeepsModeSizesAndPutsThePrimaryFirst) {
  const auto monitors = parse(kTwoPhysical);
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].connector, "Meta-0");
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].rect, (Rect{{0, 0}, 1920, 1080}));
  EXPECT_EQ(monitors[1].connector, "Meta-1");
  // Scale 2.0 leaves the 2560x1440 mode undivided in layout mode 2.
  EXPECT_EQ(monitors[1].rect, (Rect{{1920, 0}, 2560, 1440}));
  EXPECT_EQ(monitors[1].stream_scale, 1.0);
}

TEST(DisplayLayout, LogicalLayoutDividesByScaleAndTurnedMonitorsSwapSides) {
  const auto monitors = parse(
      "(uint32 2, [(('DP-1', 'V', 'P', '0'), [('2560x1440@60', 2560, 1440, 60.0, 2.0, [2.0], "
      "{'is-current': <true>})], @a{sv} {}), (('DP-2', 'V', 'P', '1'), [('1920x1080@60', 1920, 1080, 60.0, 1.0, "
      "[1.0], {'is-current': <true>})], @a{sv} {})], [(0, 0, 2.0, uint32 0, true, [('DP-1', 'V', 'P', '0')], "
      "@a{sv} {}), (1280, 0, 1.0, 1, false, [('DP-2', 'V', 'P', '1')], {})], {'layout-mode': <uint32 1>})");
  ASSERT_EQ(monitors.size(), 2u);
  // In layout mode 1 the 2560x1440 mode at scale 2.0 covers 1280x720.
  EXPECT_EQ(monitors[0].rect, (Rect{{0, 0}, 1280, 720}));
  EXPECT_EQ(monitors[0].stream_scale, 2.0);
  // Transform 1 is a quarter turn, so 1920x1080 becomes 1080x1920.
  EXPECT_EQ(monitors[1].rect, (Rect{{1280, 0}, 1080, 1920}));
}

TEST(DisplayLayout, RepliesOfAnotherShapeGiveNoMonitors) {
  EXPECT_TRUE(parse("(uint32 1, 'nothing')").empty());
  EXPECT_TRUE(parse_current_state(nullptr).empty());
}

// Right and bottom edges are exclusive: x 1919.5 is still Meta-0 and 1920 is Meta-1. The point
// (100, 1080) lies just below Meta-0, and Meta-1's greater height does not extend to it.
TEST(DisplayLayout, MonitorAtFindsTheMonitorHoldingAPoint) {
  const auto monitors = parse(kTwoPhysical);
  struct Case {
    Point point;
    const char* connector;  // null: none
  } cases[] = {
      {{0, 0}, "Meta-0"},       {{1919.5, 1079}, "Meta-0"}, {{1920, 0}, "Meta-1"},
      {{3000, 1400}, "Meta-1"}, {{100, 1080}, nullptr},     {{-1, 10}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    const Monitor* found = monitor_at(monitors, c.point);
    if (c.connector == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Stops here on null, before the pointer is read.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->connector, c.connector);
    }
  }
}

}  // namespace
}  // namespace halvo::input::wayland::mutter
