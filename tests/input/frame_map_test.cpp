/*
 * Checks how map_frame() turns one protobuf input frame into an ordered list of commands. Small
 * helpers build frames, and map() runs them with fresh remainders, so most tests see a frame on
 * its own. Tests about slow movement keep their own AxisRemainders, the only state that passes
 * from one frame to the next. Values outside the known ranges are dropped one by one, without
 * affecting their neighbours. The last test covers the recording backend used as a fake.
 */
#include "input/frame_map.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/recording_input_backend.h"
#include "input/command_printer.h"

namespace halvo::input {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// NaN is not equal to zero, so a NaN sum counts as movement and still yields a command.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// Pointer sensitivity 1, no acceleration, scroll sensitivity 1. The gesture table keeps the
// default of the platform, so tests that depend on it set it themselves.
const InputSettings kPlain{1.0f, false, 1.0f};

// Starts with nothing carried over, so the result depends on the frame and settings alone. A test
// that follows the fractions has to call map_frame() directly.
std::vector<InputCommand> map(const v1::InputFrame& frame, const InputSettings& settings = kPlain) {
  AxisRemainders remainders;
  return map_frame(frame, settings, remainders);
}

// Adds one message per pair in the given order and leaves the summing to the code under test.
v1::InputFrame pointer_frame(std::initializer_list<std::pair<float, float>> deltas) {
  v1::InputFrame frame;
  for (const auto& [dx, dy] : deltas) {
    v1::PointerDelta* delta = frame.add_pointer();
    delta->set_dx(dx);
    delta->set_dy(dy);
  }
  return frame;
}

// Adds the entry even when both values are zero, so "no movement" tests a zero entry rather than a
// missing one.
v1::InputFrame wheel_frame(float dx, float dy) {
  v1::InputFrame frame;
  v1::WheelDelta* wheel = frame.add_wheels();
  wheel->set_dx(dx);
  wheel->set_dy(dy);
  return frame;
}

command::Key key(std::vector<Modifier> modifiers, bool pressed, KeyCode code) {
  return command::Key{std::move(modifiers), pressed, code};
}

TEST(MapFrame, EmptyFrameYieldsNothingAndKeepsRemainders) {
  v1::InputFrame frame;
  frame.set_cursor_visible(true);  // plays no part in the mapping
  // Four different values that binary floats hold exactly, so the comparison below notices a
  // cleared, changed or swapped field.
  AxisRemainders remainders{0.5f, -0.25f, 0.75f, -0.5f};
  const AxisRemainders before = remainders;
  EXPECT_THAT(map_frame(frame, kPlain, remainders), IsEmpty());
  EXPECT_EQ(remainders, before);
}

TEST(MapFrame, EveryPartAppearsInItsFixedOrder) {
  v1::InputFrame frame;
  // Filled in reverse so that the output order cannot come from the order of filling.
  frame.add_gestures()->set_action(4);
  // Button, key and their kind are set without "down" in this test, so both come out as releases.
  frame.add_media()->set_action(1);
  frame.add_texts()->set_text("hi");
  frame.add_keys()->set_code(2);
  *frame.add_wheels() = wheel_frame(0.0f, 1.0f).wheels(0);
  frame.add_buttons()->set_button(1);
  // Comes out after the relative move, so when a frame has both, the absolute position is applied
  // last and decides where the pointer ends.
  frame.mutable_pointer_position()->set_x(0.25f);
  frame.mutable_pointer_position()->set_y(1.0f);
  *frame.add_pointer() = pointer_frame({{2.0f, -3.0f}}).pointer(0);

  // Gesture 4 is a magnify in both gesture tables, so this list is the same on every platform.
  EXPECT_THAT(map(frame),
              ElementsAre(InputCommand{command::MoveRelative{2, -3}}, InputCommand{command::MoveAbsolute{0.25f, 1.0f}},
                          InputCommand{command::Button{false, Button::Left}}, InputCommand{command::Scroll{0, 36}},
                          InputCommand{key({}, false, KeyCode::Return)}, InputCommand{command::Text{"hi"}},
                          InputCommand{command::Media{MediaKey::PlayPause}}, InputCommand{command::Magnify{0.12f}}));
}

TEST(MapFrame, AppendsWithoutClearingTheCallersList) {
  // The entry already in the list has to stay in front, so that a caller can collect several
  // frames in one list.
  std::vector<InputCommand> out{command::Media{MediaKey::Mute}};
  AxisRemainders remainders;
  map_frame(pointer_frame({{1.0f, 0.0f}}), kPlain, remainders, out);
  EXPECT_THAT(out,
              ElementsAre(InputCommand{command::Media{MediaKey::Mute}}, InputCommand{command::MoveRelative{1, 0}}));
}

struct PointerCase {
  const char* name;
  // One entry per message, kept apart so that the cases can tell what is done to each delta from
  // what is done to their sum.
  std::vector<std::pair<float, float>> deltas;
  InputSettings settings;
  std::vector<InputCommand> expected;
};

TEST(MapFrame, PointerMovement) {
  const InputSettings accelerated{1.0f, true, 1.0f};
  // Whether there is a command depends on the sum before scaling: 0.25 still yields a move of
  // zero, while 3 and -3 yield none. Acceleration doubles 48 to 96, and two deltas of 24 give the
  // same 96 because they are added first. Each axis is limited to 400 either way.
  const std::vector<PointerCase> cases = {
      {"deltas are summed", {{1.0f, 2.0f}, {3.0f, 4.0f}}, kPlain, {command::MoveRelative{4, 6}}},
      {"opposite deltas cancel", {{3.0f, 3.0f}, {-3.0f, -3.0f}}, accelerated, {}},
      {"negative zeros are no movement", {{-0.0f, -0.0f}}, kPlain, {}},
      {"one moving axis is enough", {{0.0f, 5.0f}}, kPlain, {command::MoveRelative{0, 5}}},
      {"command even when scaled to nothing", {{0.25f, 0.0f}}, kPlain, {command::MoveRelative{0, 0}}},
      {"sensitivity zero", {{50.0f, -50.0f}}, InputSettings{0.0f, false, 1.0f}, {command::MoveRelative{0, 0}}},
      {"sensitivity applies", {{10.0f, -4.0f}}, InputSettings{1.5f, false, 1.0f}, {command::MoveRelative{15, -6}}},
      {"acceleration from the setting", {{48.0f, -48.0f}}, accelerated, {command::MoveRelative{96, -96}}},
      {"acceleration applies to the sum", {{24.0f, 0.0f}, {24.0f, 0.0f}}, accelerated, {command::MoveRelative{96, 0}}},
      {"clamped", {{1000.0f, -1000.0f}}, kPlain, {command::MoveRelative{400, -400}}},
      // In single precision 1e8 + 1 is 1e8, so in message order the sum is exactly zero.
      {"summed in float, in message order", {{1e8f, 0.0f}, {1.0f, 0.0f}, {-1e8f, 0.0f}}, kPlain, {}},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    v1::InputFrame frame;
    for (const auto& [dx, dy] : c.deltas) {
      *frame.add_pointer() = pointer_frame({{dx, dy}}).pointer(0);
    }
    EXPECT_EQ(map(frame, c.settings), c.expected);
  }
}

TEST(MapFrame, NanPointerSumStillMovesTheOtherAxis) {
  // The NaN axis moves by 0 and its remainder stays at 0.5; storing NaN there would spoil every
  // later frame. The other axis works as usual: 2.25 + 0.5 = 2.75, which moves 2 and carries 0.75.
  AxisRemainders remainders{0.5f, 0.5f, 0.0f, 0.0f};
  const auto out = map_frame(pointer_frame({{kNan, 2.25f}}), kPlain, remainders);
  EXPECT_THAT(out, ElementsAre(InputCommand{command::MoveRelative{0, 2}}));
  EXPECT_EQ(remainders.pointer_x, 0.5f);
  EXPECT_EQ(remainders.pointer_y, 0.75f);
}

TEST(MapFrame, SlowPointerMovementAccumulatesAcrossFrames) {
  // Kept outside the loop, since the carried fraction is what is tested. Five steps of 0.4 give
  // moves of 0, 0, 1, 0 and 1; with fresh remainders each would be 0.
  AxisRemainders remainders;
  std::int32_t total = 0;
  for (int i = 0; i < 5; ++i) {
    const auto out = map_frame(pointer_frame({{0.4f, 0.0f}}), kPlain, remainders);
    // A frame that moves less than a pixel still yields its command, with a zero in it.
    ASSERT_EQ(out.size(), 1u);
    const auto& move = std::get<command::MoveRelative>(out[0]);
    // The pixels have to come out as they fill up, not in one late jump.
    EXPECT_LE(move.dx, 1);
    total += move.dx;
  }
  EXPECT_EQ(total, 2);
  EXPECT_EQ(remainders.wheel_x, 0.0f);
}

TEST(MapFrame, WheelIsScaledBy36AndNeverAccelerated) {
  struct Case {
    const char* name;
    float dx, dy;
    InputSettings settings;
    std::vector<InputCommand> expected;
  };
  // The result is the delta times 36 times the scroll sensitivity: 1 at 0.5 gives 18, whatever the
  // pointer sensitivity of 4 says. -20 would be -720 and is limited to -400.
  const Case cases[] = {
      {"one unit is 36 pixels", 0.0f, 1.0f, kPlain, {command::Scroll{0, 36}}},
      {"both axes, no sign change", -1.0f, 0.5f, kPlain, {command::Scroll{-36, 18}}},
      {"scroll sensitivity, not pointer", 1.0f, 0.0f, InputSettings{4.0f, false, 0.5f}, {command::Scroll{18, 0}}},
      {"pointer acceleration is ignored", 2.0f, 0.0f, InputSettings{1.0f, true, 1.0f}, {command::Scroll{72, 0}}},
      {"clamped", 0.0f, -20.0f, kPlain, {command::Scroll{0, -400}}},
      {"no movement, no command", 0.0f, -0.0f, kPlain, {}},
      {"nan sum still scrolls the other axis", kNan, 1.0f, kPlain, {command::Scroll{0, 36}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map(wheel_frame(c.dx, c.dy), c.settings), c.expected);
  }
}

TEST(MapFrame, WheelAndPointerKeepSeparateRemainders) {
  AxisRemainders remainders{0.5f, 0.5f, 0.0f, 0.0f};
  // 0.0078125 is 1/128, so the product with 36 is exact in a float and can be compared with ==.
  map_frame(wheel_frame(0.0078125f, 0.0f), kPlain, remainders);  // 0.28125 pixels
  EXPECT_EQ(remainders, (AxisRemainders{0.5f, 0.5f, 0.28125f, 0.0f}));
}

TEST(MapFrame, Buttons) {
  v1::InputFrame frame;
  // 1, 2 and 3 are left, right and middle; 0, 4 and -1 are dropped. Button 3 appears twice and
  // yields two commands, so entries are neither merged nor sorted.
  const std::pair<int, int> entries[] = {// button, down (-1 = absent)
                                         {1, 1}, {2, 0}, {3, -1}, {0, 1}, {4, 1}, {-1, 1}, {3, 1}};
  for (const auto& [button, down] : entries) {
    v1::ButtonEvent* event = frame.add_buttons();
    event->set_button(button);
    // Leaves the field untouched for -1, which shows that an absent "down" acts like false and
    // releases.
    if (down >= 0) {
      event->set_down(down == 1);
    }
  }
  EXPECT_THAT(map(frame), ElementsAre(InputCommand{command::Button{true, Button::Left}},
                                      InputCommand{command::Button{false, Button::Right}},
                                      InputCommand{command::Button{false, Button::Middle}},
                                      InputCommand{command::Button{true, Button::Middle}}));
}

TEST(MapFrame, KeyCodes) {
  // Runs past both ends of the valid range, 1 to 14, so an off-by-one at either limit fails.
  for (int code = -1; code <= 16; ++code) {
    SCOPED_TRACE(code);
    v1::InputFrame frame;
    frame.add_keys()->set_code(code);
    const auto out = map(frame);
    if (code >= 1 && code <= 14) {
      // The wire code is the KeyCode value plus one, which leaves 0 for "not set". The mapping
      // therefore rests on the order of the enumerators: 2 is Return and 3 is Tab, and inserting a
      // key in the middle would shift those after it.
      EXPECT_THAT(out, ElementsAre(InputCommand{key({}, false, static_cast<KeyCode>(code - 1))}));
    } else {
      EXPECT_THAT(out, IsEmpty());
    }
  }
}

TEST(MapFrame, KeyModifiersAndDown) {
  struct Case {
    const char* name;
    std::vector<int> modifiers;
    int down;  // -1 = absent
    command::Key expected;
  };
  // Modifiers 1 to 4 are Command, Option, Shift and Control, kept in the order sent. An unknown
  // one is left out, but the key itself still goes through. Duplicates are passed on, as a
  // repeated modifier does no harm once the backend combines the flags.
  const Case cases[] = {
      {"all four in order",
       {1, 2, 3, 4},
       1,
       key({Modifier::Command, Modifier::Option, Modifier::Shift, Modifier::Control}, true, KeyCode::Tab)},
      {"unknown dropped, duplicates kept", {2, 9, 2}, 1, key({Modifier::Option, Modifier::Option}, true, KeyCode::Tab)},
      {"zero and negative dropped", {0, -3, 4}, 0, key({Modifier::Control}, false, KeyCode::Tab)},
      {"absent down is a release", {}, -1, key({}, false, KeyCode::Tab)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::InputFrame frame;
    v1::KeyEvent* event = frame.add_keys();
    // Tab in every case, so that only the modifiers and the direction vary.
    event->set_code(3);
    for (const int m : c.modifiers) {
      event->add_modifiers(m);
    }
    if (c.down >= 0) {
      event->set_down(c.down == 1);
    }
    EXPECT_THAT(map(frame), ElementsAre(InputCommand{c.expected}));
  }
}

TEST(MapFrame, TextsSkipEmptyAndKeepBytes) {
  v1::InputFrame frame;
  // Empty texts vanish, while the others keep their UTF-8 bytes, spaces and line break: nothing is
  // trimmed, decoded or joined at this stage.
  for (const char* text : {"", "a b", "", "\xC3\xA7\xF0\x9F\x98\x80\n"}) {
    frame.add_texts()->set_text(text);
  }
  EXPECT_THAT(map(frame), ElementsAre(InputCommand{command::Text{"a b"}},
                                      InputCommand{command::Text{"\xC3\xA7\xF0\x9F\x98\x80\n"}}));
}

TEST(MapFrame, MediaActions) {
  v1::InputFrame frame;
  // Actions 1 to 6 are known; 0, 7 and -1 lie just outside and leave no command.
  for (const int action : {0, 1, 2, 3, 4, 5, 6, 7, -1}) {
    frame.add_media()->set_action(action);
  }
  EXPECT_THAT(map(frame), ElementsAre(InputCommand{command::Media{MediaKey::PlayPause}},
                                      InputCommand{command::Media{MediaKey::NextTrack}},
                                      InputCommand{command::Media{MediaKey::PreviousTrack}},
                                      InputCommand{command::Media{MediaKey::VolumeUp}},
                                      InputCommand{command::Media{MediaKey::VolumeDown}},
                                      InputCommand{command::Media{MediaKey::Mute}}));
}

TEST(MapFrame, GesturesOnAMac) {
  struct Case {
    int action;
    std::vector<InputCommand> expected;
  };
  // Control is only a modifier of the press, not a key pressed by itself, and the release has no
  // modifiers. The pair thus leaves nothing held.
  const Case cases[] = {
      {1, {key({Modifier::Control}, true, KeyCode::ArrowRight), key({}, false, KeyCode::ArrowRight)}},
      {2, {key({Modifier::Control}, true, KeyCode::ArrowLeft), key({}, false, KeyCode::ArrowLeft)}},
      {3, {key({Modifier::Control}, true, KeyCode::ArrowUp), key({}, false, KeyCode::ArrowUp)}},
      {4, {command::Magnify{0.12f}}},
      {5, {command::Magnify{-0.12f}}},
      {0, {}},
      {6, {}},
  };
  InputSettings mac = kPlain;
  // Set by hand, so the Mac table is tested on whatever platform the test runs.
  mac.gestures = GestureTable::Macos;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    v1::InputFrame frame;
    frame.add_gestures()->set_action(c.action);
    EXPECT_EQ(map(frame, mac), c.expected);
  }
}

// No key reaches the focused window for a desktop switch: Control+Right would move the caret.
TEST(MapFrame, GesturesOnALinuxDesktop) {
  struct Case {
    int action;
    std::vector<InputCommand> expected;
  };
  // Gestures 1 and 2 become desktop switches of +1 and -1 in place of Control with an arrow.
  // Gesture 3 is a tap of the Command key alone, and the two magnify gestures match the Mac.
  const Case cases[] = {
      {1, {command::SwitchDesktop{1}}},
      {2, {command::SwitchDesktop{-1}}},
      {3, {key({}, true, KeyCode::Command), key({}, false, KeyCode::Command)}},
      {4, {command::Magnify{0.12f}}},
      {5, {command::Magnify{-0.12f}}},
      {0, {}},
      {6, {}},
  };
  InputSettings linux_desktop = kPlain;
  linux_desktop.gestures = GestureTable::Linux;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    v1::InputFrame frame;
    frame.add_gestures()->set_action(c.action);
    EXPECT_EQ(map(frame, linux_desktop), c.expected);
  }
}

TEST(MapFrame, TheGestureTableIsThePlatforms) {
#if defined(__APPLE__)
  EXPECT_EQ(InputSettings{}.gestures, GestureTable::Macos);
#else
  // Every platform but Apple's gets the Linux table.
  EXPECT_EQ(InputSettings{}.gestures, GestureTable::Linux);
#endif
  // Built by the connection from the three user settings alone, as it is.
  const InputSettings from_settings{2.0f, true, 0.5f};
  // Three initializers leave the fourth member at its default. A new member placed before
  // gestures, or a changed order, would break this form of construction.
  EXPECT_EQ(from_settings.gestures, kSystemGestureTable);
}

TEST(MapFrame, PointerPositionOnlyWhenPresent) {
  v1::InputFrame frame;
  // In protobuf, calling the mutable accessor is enough to make the field present. (0, 0) is a
  // real position, the top-left corner, so presence and not the value has to decide.
  frame.mutable_pointer_position();  // present, both coordinates at their default 0
  EXPECT_THAT(map(frame), ElementsAre(InputCommand{command::MoveAbsolute{0.0f, 0.0f}}));
  frame.clear_pointer_position();
  EXPECT_THAT(map(frame), IsEmpty());
}

TEST(MapFrame, UnknownValuesDoNotStopTheRestOfTheFrame) {
  // For each kind, the first value is one past the valid range and the second is valid, so
  // stopping at the unknown one would lose the command after it.
  v1::InputFrame frame;
  frame.add_buttons()->set_button(4);
  frame.add_buttons()->set_button(2);
  frame.add_keys()->set_code(15);
  frame.add_keys()->set_code(13);
  frame.add_media()->set_action(7);
  frame.add_media()->set_action(6);
  frame.add_gestures()->set_action(6);
  // A magnify in both tables, so the expected list does not depend on the platform.
  frame.add_gestures()->set_action(5);
  EXPECT_THAT(map(frame),
              ElementsAre(InputCommand{command::Button{false, Button::Right}},
                          InputCommand{key({}, false, KeyCode::Space)}, InputCommand{command::Media{MediaKey::Mute}},
                          InputCommand{command::Magnify{-0.12f}}));
}

TEST(RecordingInputBackend, RecordsCallsInOrder) {
  fakes::RecordingInputBackend backend;
  backend.set_warnings({"w"});
  // Calls go through the interface, as they would from code that knows only InputBackend.
  InputBackend& as_interface = backend;
  as_interface.apply(command::Scroll{1, 2});
  as_interface.release_all();
  as_interface.apply(command::Text{"x"});
  const auto calls = backend.calls();
  ASSERT_EQ(calls.size(), 3u);
  // Releases share one list with the commands, so a test can check that a release came between two
  // of them. applied() leaves the releases out.
  EXPECT_TRUE(calls[1].is_release_all());
  EXPECT_THAT(backend.applied(), ElementsAre(InputCommand{command::Scroll{1, 2}}, InputCommand{command::Text{"x"}}));
  EXPECT_EQ(backend.release_all_count(), 1);
  EXPECT_THAT(as_interface.warnings(), ElementsAre("w"));
}

}  // namespace
}  // namespace halvo::input
