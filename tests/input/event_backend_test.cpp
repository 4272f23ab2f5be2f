/*
 * Feeds input commands to an EventBackend and compares the events that reach a recording sink. The
 * sink also plays the operating system: a test sets the pointer, displays and trust on it before a
 * command is applied, since the backend consults them while handling the command. The backend
 * carries state from one command to the next, such as held buttons, click counts, its last pointer
 * position and unfinished text. Clearing the sink drops recorded events but none of that state, so
 * tables that share one backend depend on it or reset it with release_all().
 */
#include "input/event_backend.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/recording_event_sink.h"
#include "input/key_table.h"
#include "input/manual_clock.h"

namespace halvo::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Sink = fakes::RecordingEventSink;

// Side by side, the displays cover x 0 to 1919 and 1920 to 3199. The right one is 56 points
// shorter, so y 1024 to 1079 exists on the left only.
const Rect kLeftDisplay{{0, 0}, 1920, 1080};
const Rect kRightDisplay{{1920, 0}, 1280, 1024};

class EventBackendTest : public ::testing::Test {
 protected:
  // The lambda holds its own shared_ptr to the clock, so the clock lives as long as the backend
  // does. Time stands still unless a test advances it.
  EventBackendTest() : backend_(sink_, [c = clock_] { return c->now(); }) {}

  void apply(const InputCommand& c) { backend_.apply(c); }
  void press(Button b) { apply(command::Button{true, b}); }
  void release(Button b) { apply(command::Button{false, b}); }

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  // Must stay below sink_ and clock_: members are initialized in declaration order, and the
  // constructor passes both of them to this one.
  EventBackend backend_;
};

// The rows form one continuous sequence on one backend, so moving or removing a row changes what
// later rows should expect.
TEST_F(EventBackendTest, CountsClicksWithinTimeAndDistance) {
  struct Step {
    // Wait since the previous row, not since the previous press: the second left press comes 50 +
    // 250 = 300 ms after the first.
    std::chrono::milliseconds after;
    Button button;
    bool pressed;
    Point at;
    std::int64_t click_state;
  };
  // Time and distance are taken from the last press of the same button, and releases do not
  // restart either. The limit is per axis: from (107, 103) to (104, 99.5) is 3 and 3.5 points,
  // which still counts, although the straight line is about 4.6.
  const Step steps[] = {
      {0ms, Button::Right, false, {100, 100}, 1},  // a release with no earlier press
      {0ms, Button::Left, true, {100, 100}, 1},    {50ms, Button::Left, false, {100, 100}, 1},
      {250ms, Button::Left, true, {102, 100}, 2},  // 300 ms and 2 points after the first press
      {50ms, Button::Left, false, {102, 100}, 2},  // a double click's release carries 2
      {100ms, Button::Left, true, {103, 103}, 3},  {600ms, Button::Left, true, {103, 103}, 1},  // too late
      {100ms, Button::Left, true, {107, 103}, 1},   // 4.0 points away on one axis
      {499ms, Button::Left, true, {104, 99.5}, 2},  // just inside both limits
      {500ms, Button::Left, true, {104, 99.5}, 1},  // exactly 500 ms is too late
      {10ms, Button::Right, true, {104, 99.5}, 1},  // each button counts for itself
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "after " << step.after.count() << " ms at " << step.at.x << "," << step.at.y);
    clock_->advance(step.after);
    // No move is applied in this test, so the backend has no position of its own to reuse and the
    // click takes the one set here.
    sink_->set_pointer(step.at);
    sink_->clear();
    apply(command::Button{step.pressed, step.button});
    const auto events = sink_->events<MouseEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].click_state, step.click_state);
    EXPECT_EQ(events[0].point, step.at);
  }
}

// The raw difference is -2 s. Taken as zero it is within the limit, and the pointer has not moved,
// so the second press makes a double click.
TEST_F(EventBackendTest, ClockGoingBackwardsCountsAsNoTimePassed) {
  press(Button::Left);
  clock_->advance(-2s);
  press(Button::Left);
  EXPECT_EQ(sink_->events<MouseEvent>().back().click_state, 2);
}

TEST_F(EventBackendTest, ButtonTypesAndNumbers) {
  struct Case {
    Button button;
    bool pressed;
    int type;
    int number;
    // Filled for the middle button only. Left and right are told apart by the event type, while
    // the "other" types need the number.
    std::optional<std::int64_t> button_field;
  };
  const Case cases[] = {
      {Button::Left, true, mouse_event_type::kLeftDown, 0, std::nullopt},
      {Button::Left, false, mouse_event_type::kLeftUp, 0, std::nullopt},
      {Button::Right, true, mouse_event_type::kRightDown, 1, std::nullopt},
      {Button::Right, false, mouse_event_type::kRightUp, 1, std::nullopt},
      {Button::Middle, true, mouse_event_type::kOtherDown, 2, 2},
      {Button::Middle, false, mouse_event_type::kOtherUp, 2, 2},
  };
  for (const Case& c : cases) {
    // Packs button and direction into one number for the failure message: an odd number is a
    // press, an even one a release.
    SCOPED_TRACE(static_cast<int>(c.button) * 2 + c.pressed);
    sink_->clear();
    apply(command::Button{c.pressed, c.button});
    const MouseEvent e = sink_->events<MouseEvent>().at(0);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.button, c.number);
    EXPECT_EQ(e.button_number, c.button_field);
  }
}

TEST_F(EventBackendTest, ReusesItsOwnPointerForAHundredMilliseconds) {
  sink_->set_pointer(Point{500, 500});
  apply(command::MoveRelative{10, 0});
  sink_->set_pointer(Point{800, 800});  // the real mouse moved, but the backend does not look yet
  // One millisecond inside the window, so the second move starts from 510 and gives 520. At
  // exactly 100 ms the kept position has expired, and the last move starts from a fresh read: 800
  // + 10 = 810.
  clock_->advance(99ms);
  apply(command::MoveRelative{10, 0});
  press(Button::Left);     // the click lands where the backend put the pointer, not a position read
  clock_->advance(100ms);  // since the last move
  apply(command::MoveRelative{10, 0});
  const auto events = sink_->events<MouseEvent>();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].point, (Point{510, 500}));
  EXPECT_EQ(events[1].point, (Point{520, 500}));
  EXPECT_EQ(events[2].point, (Point{520, 500}));
  EXPECT_EQ(events[3].point, (Point{810, 800}));
  // Only the first and the last move read the pointer; the second move and the click used the kept
  // position.
  EXPECT_EQ(sink_->pointer_reads(), 2);
}

TEST_F(EventBackendTest, RelativeMoveCarriesDeltasAndIgnoresZero) {
  // A zero move is dropped before anything is posted, so it cannot show up as a stray event ahead
  // of the real one.
  apply(command::MoveRelative{0, 0});
  EXPECT_THAT(sink_->posted(), IsEmpty());
  apply(command::MoveRelative{-3, 7});
  const MouseEvent e = sink_->events<MouseEvent>().at(0);
  EXPECT_EQ(e.type, mouse_event_type::kMoved);
  EXPECT_EQ(e.delta_x, -3);
  EXPECT_EQ(e.delta_y, 7);
  // Click counts belong to button events; a move leaves the field unset rather than zero.
  EXPECT_EQ(e.click_state, std::nullopt);
}

TEST(EventBackendClampTest, KeepsMovesOnTheDisplaysAndStopsAtTheLastPixel) {
  struct Case {
    const char* name;
    Point base;
    int dx, dy;
    Point expected;
  };
  // A target on some display is kept. Otherwise it is clamped to the display that holds the base:
  // (2000, 1050) lies below the right display, so from (1000, 1000) it becomes (1919, 1050) on the
  // left one. A base on no display uses the main one. The last pixel is origin plus size minus
  // one, 1920 + 1280 - 1 = 3199.
  const Case cases[] = {
      {"into the adjacent display", {1900, 500}, 50, 0, {1950, 500}},
      {"past the right edge", {3000, 500}, 500, 0, {3199, 500}},
      {"past the top-left corner", {100, 100}, -500, -500, {0, 0}},
      {"below the shorter right display", {2000, 1000}, 0, 100, {2000, 1023}},
      {"below the right display from the left one", {1000, 1000}, 1000, 50, {1919, 1050}},
      {"from nowhere, into the main display", {5000, 5000}, 10, 10, {1919, 1079}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new backend, because one that had just moved would start from its own kept
    // position instead of c.base.
    auto sink = std::make_shared<Sink>();
    sink->set_displays(std::vector<Rect>{kLeftDisplay, kRightDisplay});
    sink->set_main_display(kLeftDisplay);
    sink->set_pointer(c.base);
    EventBackend backend(sink);
    backend.apply(command::MoveRelative{c.dx, c.dy});
    EXPECT_EQ(sink->events<MouseEvent>().at(0).point, c.expected);
  }
}

TEST_F(EventBackendTest, UnreadableDisplayListFallsBackToTheMainDisplay) {
  sink_->set_displays(std::nullopt);
  sink_->set_main_display(kRightDisplay);
  sink_->set_pointer(Point{2000, 10});
  // The target is (1800, -40). Clamping it to the right display, the main one here, gives (1920,
  // 0).
  apply(command::MoveRelative{-200, -50});
  EXPECT_EQ(sink_->events<MouseEvent>().at(0).point, (Point{1920, 0}));
}

TEST_F(EventBackendTest, UnreadablePointerDropsTheMove) {
  // A relative move needs a base to add to, so without a readable pointer there is no position to
  // post.
  sink_->set_pointer(std::nullopt);
  apply(command::MoveRelative{5, 5});
  EXPECT_THAT(sink_->posted(), IsEmpty());
}

TEST_F(EventBackendTest, MovesDragWithTheHeldButton) {
  struct Case {
    std::vector<Button> held;
    int type;
    int button;
  };
  // An event carries one type and one button, so with two held one has to win: left over right,
  // and right over middle.
  const Case cases[] = {
      {{}, mouse_event_type::kMoved, 0},
      {{Button::Left}, mouse_event_type::kLeftDragged, 0},
      {{Button::Right}, mouse_event_type::kRightDragged, 1},
      {{Button::Middle}, mouse_event_type::kOtherDragged, 2},
      {{Button::Right, Button::Left}, mouse_event_type::kLeftDragged, 0},
      {{Button::Middle, Button::Right}, mouse_event_type::kRightDragged, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held.size());
    // The backend is shared by all rows, so buttons held for the previous row have to go first or
    // they would take part in the choice.
    backend_.release_all();
    for (const Button b : c.held) press(b);
    // Drops the releases and presses of the setup, so that only the two moves are compared.
    sink_->clear();
    apply(command::MoveRelative{1, 1});
    apply(command::MoveAbsolute{0.5f, 0.5f});
    for (const MouseEvent& e : sink_->events<MouseEvent>()) {
      EXPECT_EQ(e.type, c.type);
      EXPECT_EQ(e.button, c.button);
    }
  }
}

TEST_F(EventBackendTest, AbsoluteMovePlacesOnTheMainDisplay) {
  struct Case {
    float x, y;
    Point expected;
  };
  // The position is the origin plus the fraction of the size: 0.5 of 1280 is 640 past 1920, and
  // 0.25 of 1024 is 256. A fraction of 1 would give 3200, one past the end, and is held at 3199.
  const Case cases[] = {
      {0.5f, 0.25f, {1920 + 640, 256}},
      {0.0f, 0.0f, {1920, 0}},
      {-3.0f, 7.0f, {1920, 1023}},  // clamped into 0..1
      {1.0f, 1.0f, {3199, 1023}},   // the last pixel, not the display beyond
  };
  // A main display that does not start at x 0 shows that its origin is added.
  sink_->set_main_display(kRightDisplay);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    sink_->clear();
    apply(command::MoveAbsolute{c.x, c.y});
    const MouseEvent e = sink_->events<MouseEvent>().at(0);
    EXPECT_EQ(e.point, c.expected);
    EXPECT_EQ(e.delta_x, std::nullopt);
  }
  // The absolute position is the base of the next relative move.
  sink_->clear();
  // The last row left the pointer at (3199, 1023) and the clock has not moved, so that position is
  // still kept: 3199 - 9 = 3190.
  apply(command::MoveRelative{-9, 0});
  EXPECT_EQ(sink_->events<MouseEvent>().at(0).point, (Point{3190, 1023}));
}

TEST_F(EventBackendTest, ScrollSwapsAxesIntoWheels) {
  // Posts nothing: the single event expected below belongs to the second scroll, whose vertical
  // part comes first.
  apply(command::Scroll{0, 0});
  apply(command::Scroll{5, -7});
  EXPECT_THAT(sink_->events<ScrollEvent>(), ElementsAre(ScrollEvent{-7, 5, true}));
}

TEST_F(EventBackendTest, KeyFlagsComeFromModifiersAndTheKey) {
  struct Case {
    std::vector<Modifier> modifiers;
    KeyCode key;
    std::uint16_t virtual_key;
    std::uint64_t flags;
  };
  // Flags are combined with OR, so Option given twice still yields 0x080000. Some keys add a flag
  // of their own, such as 0x800000 for the arrows and 0x200000 for the keypad. The Command key
  // pressed as a key adds none.
  const Case cases[] = {
      {{}, KeyCode::Backspace, 0x33, 0},
      {{Modifier::Command, Modifier::Shift}, KeyCode::ArrowLeft, 0x7B, 0x100000 | 0x020000 | 0x800000},
      {{Modifier::Control}, KeyCode::ArrowRight, 0x7C, 0x040000 | 0x800000},
      {{Modifier::Option, Modifier::Option}, KeyCode::Return, 0x24, 0x080000},
      {{}, KeyCode::KeypadPlus, 0x45, 0x200000},
      {{Modifier::Command}, KeyCode::KeypadMinus, 0x4E, 0x100000 | 0x200000},
      {{}, KeyCode::ForwardDelete, 0x75, 0},
      {{}, KeyCode::Command, 0x37, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    sink_->clear();
    apply(command::Key{c.modifiers, true, c.key});
    // The release is sent without modifiers, so only the key's own flag is left on it; those of
    // the press are not carried over.
    apply(command::Key{{}, false, c.key});
    EXPECT_THAT(sink_->events<KeyEvent>(), ElementsAre(KeyEvent{c.virtual_key, true, c.flags, {}},
                                                       KeyEvent{c.virtual_key, false, key_spec(c.key).extra_flag, {}}));
  }
}

TEST_F(EventBackendTest, TextTypesEveryCharacterAsAKeyPair) {
  // A space goes out as its own key, 0x31, without text. The letters use key 0 and carry the
  // character as text.
  apply(command::Text{"a b"});
  EXPECT_THAT(sink_->events<KeyEvent>(),
              ElementsAre(KeyEvent{0, true, 0, u"a"}, KeyEvent{0, false, 0, u"a"}, KeyEvent{0x31, true, 0, {}},
                          KeyEvent{0x31, false, 0, {}}, KeyEvent{0, true, 0, u"b"}, KeyEvent{0, false, 0, u"b"}));
  // Drops the events only; the batch sizes checked at the end still cover both texts.
  sink_->clear();
  // One character outside the basic plane stays one key pair, with both UTF-16 halves in the same
  // event; split over two events, each would hold half a character.
  apply(command::Text{"\xF0\x9F\x98\x80"});  // U+1F600
  EXPECT_THAT(sink_->events<KeyEvent>(),
              ElementsAre(KeyEvent{0, true, 0, u"\xD83D\xDE00"}, KeyEvent{0, false, 0, u"\xD83D\xDE00"}));
  // Each text goes to the sink whole, so that a sink can prepare its keys for all of it at once.
  EXPECT_THAT(sink_->key_batches(), ElementsAre(6u, 2u));
}

// A sink that must wait partway leaves the text unfinished; the rest goes on only through resume(),
// in order, and whatever else comes first (another command, a release) drops it.
TEST_F(EventBackendTest, AnUnfinishedTextGoesOnOnlyWhenResumed) {
  // An hour ahead, yet the first case resumes at once and finishes. The time tells the caller when
  // to go on; resume() does not wait for it.
  const auto later = std::chrono::steady_clock::now() + 1h;
  struct Case {
    const char* name;
    std::function<void(EventBackend&)> meanwhile;
    std::u16string typed;  // the characters whose keys reached the sink, in order
  };
  // "abcde" is ten key events taken four at a time: apply() sends "ab", the first resume() "cd"
  // and the second "e".
  const Case cases[] = {
      {"resumed until done",
       [](EventBackend& b) {
         while (b.unfinished()) b.resume();
       },
       u"abcde"},
      {"released",
       [](EventBackend& b) {
         b.release_all();
         // Has nothing left to send, because the release already dropped "cde".
         b.resume();
       },
       u"ab"},
      {"another command first",
       [](EventBackend& b) {
         b.apply(command::Scroll{0, 1});
         b.resume();
       },
       u"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<Sink>();
    sink->take_keys_in_parts(4, later);  // two characters at a time
    EventBackend backend(sink);
    backend.apply(command::Text{"abcde"});
    EXPECT_EQ(backend.unfinished(), later);
    c.meanwhile(backend);
    EXPECT_EQ(backend.unfinished(), std::nullopt);
    std::u16string typed;
    for (const KeyEvent& key : sink->events<KeyEvent>()) {
      // Both events of a pair carry the text, so counting the releases too would double every
      // character.
      if (key.down) typed += key.text;
    }
    EXPECT_EQ(typed, c.typed);
  }
}

TEST_F(EventBackendTest, DesktopSwitchesGoToTheSinkWhenTrusted) {
  apply(command::SwitchDesktop{1});
  apply(command::SwitchDesktop{-1});
  EXPECT_THAT(sink_->events<Sink::DesktopSwitch>(), ElementsAre(Sink::DesktopSwitch{1}, Sink::DesktopSwitch{-1}));
  sink_->clear();
  // The direction is passed on unchanged while trusted; from here on the switch stops in the
  // backend and does not reach the sink.
  sink_->set_trusted(false);
  apply(command::SwitchDesktop{1});
  EXPECT_THAT(sink_->posted(), IsEmpty());
}

TEST_F(EventBackendTest, MediaKeysPostDownThenUp) {
  struct Case {
    MediaKey key;
    std::int64_t type;
  };
  // The key type sits above the low 16 bits, with 0x0A00 below it for down and 0x0B00 for up.
  // Mute, type 7, gives 0x70A00 and then 0x70B00.
  const Case cases[] = {{MediaKey::PlayPause, 16}, {MediaKey::NextTrack, 17}, {MediaKey::PreviousTrack, 18},
                        {MediaKey::VolumeUp, 0},   {MediaKey::VolumeDown, 1}, {MediaKey::Mute, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sink_->clear();
    apply(command::Media{c.key});
    EXPECT_THAT(sink_->events<SystemDefinedEvent>(), ElementsAre(SystemDefinedEvent{8, c.type * 65536 + 0x0A00, -1},
                                                                 SystemDefinedEvent{8, c.type * 65536 + 0x0B00, -1}));
  }
}

// The warning names the platform's own way to let input in; a Linux desktop has no Accessibility pane.
TEST(AccessibilityWarning, NamesThePlatformsOwnWayToLetInputIn) {
  EXPECT_EQ(accessibility_warning(core::OperatingSystem::Macos),
            "macOS Erişilebilirlik izni verilmeden mouse ve klavye çalışmaz.");
  EXPECT_EQ(accessibility_warning(core::OperatingSystem::Linux),
            "Bu masaüstü oturumuna giriş olayları gönderilemiyor; mouse ve klavye çalışmaz.");
  // Without an argument the text follows the platform of the build, so this holds on either
  // system.
  EXPECT_EQ(accessibility_warning(), accessibility_warning(core::kPlatform));
}

TEST_F(EventBackendTest, WithoutTrustNothingIsPostedOrRemembered) {
  sink_->set_trusted(false);
  EXPECT_THAT(backend_.warnings(), ElementsAre(std::string(accessibility_warning())));
  EXPECT_FALSE(backend_.accessibility_granted());
  press(Button::Left);
  apply(command::Key{{}, true, KeyCode::Shift});
  apply(command::Text{"x"});
  apply(command::Magnify{0.5f});
  apply(command::SwitchDesktop{1});
  EXPECT_THAT(sink_->posted(), IsEmpty());
  // Trust is checked before an event source is created, so untrusted commands do not even cost
  // one.
  EXPECT_EQ(sink_->sources_created(), 0);

  sink_->set_trusted(true);
  EXPECT_THAT(backend_.warnings(), IsEmpty());
  // Had the button, Shift or the pinch been remembered while untrusted, this would now post their
  // endings for something that never began.
  backend_.release_all();
  EXPECT_THAT(sink_->posted(), IsEmpty());
}

TEST_F(EventBackendTest, AsksForThePermissionOnlyWhenNotTrusted) {
  EXPECT_TRUE(backend_.request_accessibility_permission());
  EXPECT_EQ(sink_->prompts(), 0);
  sink_->set_trusted(false);
  sink_->set_prompt_answer(true);
  // The sink is still untrusted; the true returned here is the answer to the prompt.
  EXPECT_TRUE(backend_.request_accessibility_permission());
  EXPECT_EQ(sink_->prompts(), 1);
}

TEST_F(EventBackendTest, CreatesOneEventSourceAndDropsCommandsWithout) {
  sink_->set_source_fails(true);
  apply(command::MoveRelative{1, 1});
  EXPECT_THAT(sink_->posted(), IsEmpty());
  // A failed creation is not final: the next command tries again. The dropped move is not replayed
  // later.
  sink_->set_source_fails(false);
  apply(command::MoveRelative{1, 1});
  apply(command::Text{"ab"});
  EXPECT_EQ(sink_->sources_created(), 1);
  for (const auto& p : sink_->posted()) {
    EXPECT_EQ(p.source, EventSource{1});
  }
}

TEST_F(EventBackendTest, ReleaseAllEndsThePinchThenReleasesButtonsThenKeys) {
  apply(command::Magnify{0.5f});
  press(Button::Left);
  // Pressed with Command, yet the release expected below has no flags, since the modifiers of a
  // press are not kept.
  apply(command::Key{{Modifier::Command}, true, KeyCode::Shift});
  sink_->clear();
  backend_.release_all();
  const auto posted = sink_->posted();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(std::get<PinchEvent>(posted[0].event), (PinchEvent{pinch_phase::kEnded, 0.0}));
  EXPECT_EQ(std::get<MouseEvent>(posted[1].event).type, mouse_event_type::kLeftUp);
  EXPECT_EQ(std::get<KeyEvent>(posted[2].event), (KeyEvent{0x38, false, 0, {}}));
  // Nothing is held any more, and the gesture is over.
  sink_->clear();
  backend_.release_all();
  // Proves the button is forgotten, as a held left button would make this a drag. The total of one
  // event shows that the second release_all() posted nothing.
  apply(command::MoveRelative{1, 0});
  EXPECT_EQ(sink_->events<MouseEvent>().at(0).type, mouse_event_type::kMoved);
  EXPECT_EQ(sink_->posted().size(), 1u);
}

}  // namespace
}  // namespace halvo::input
