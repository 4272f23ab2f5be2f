// The Wayland sink against a recording set of virtual devices: what each event of the backend's
// logic becomes, in the compositor's terms.

#include "input/linux/wayland_event_sink.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/event_backend.h"
#include "input/key_table.h"
#include "input/linux/session_kind.h"

namespace halvo::input {
namespace {

// Records each operation as a line.
class RecordingInput final : public wayland::VirtualInput {
 public:
  // Keeps a reference to `calls`, so the vector must outlive the sink that owns this object.
  // `consent` and `parts` choose which kind of desktop it plays: one that asks at each start of
  // control, and one that needs long texts split.
  explicit RecordingInput(std::vector<std::string>& calls, bool consent = false, bool parts = false)
      : calls_(calls), consent_(consent), parts_(parts) {}
  std::string name() const override { return "recording"; }
  bool text_in_parts() const override { return parts_; }
  bool consent_each_start() const override { return consent_; }
  void control_started() override { calls_.push_back("started"); }
  void control_ended() override { calls_.push_back("ended"); }
  // Two displays side by side, the main one first at the origin. The expected positions follow
  // from it: the main display's middle is 1280 / 2, 720 / 2, so 640, 360.
  bool layout(std::vector<Rect>& out) override {
    out = {Rect{{0, 0}, 1280, 720}, Rect{{1280, 0}, 1024, 768}};
    return true;
  }
  void motion_absolute(Point p) override { add("abs " + num(p.x) + " " + num(p.y)); }
  void motion_relative(double dx, double dy) override { add("rel " + num(dx) + " " + num(dy)); }
  void button(std::uint32_t code, bool down) override {
    add("button " + std::to_string(code) + (down ? " down" : " up"));
  }
  void scroll(double dx, double dy, std::int32_t sx, std::int32_t sy) override {
    add("scroll " + num(dx) + " " + num(dy) + " " + std::to_string(sx) + " " + std::to_string(sy));
  }
  void key(std::uint32_t code, bool down) override { add("key " + std::to_string(code) + (down ? " down" : " up")); }
  // Records the number of code points and not the text itself, so the tests on parts compare
  // lengths.
  void type_text(std::u32string_view text) override { add("text " + std::to_string(text.size())); }
  void switch_desktop(int step) override { add("desktop " + std::to_string(step)); }

 private:
  // Cuts the fraction off, so 639.9 would be recorded as 639: expectations hold whole numbers
  // only.
  static std::string num(double v) { return std::to_string(static_cast<long>(v)); }
  void add(std::string line) { calls_.push_back(std::move(line)); }
  std::vector<std::string>& calls_;
  bool consent_;
  bool parts_;
};

// `calls` is declared before `sink` because members are destroyed in reverse order, and the
// recorder inside the sink refers to it.
class WaylandEventSinkTest : public ::testing::Test {
 protected:
  std::vector<std::string> calls;
  std::shared_ptr<WaylandEventSink> sink = std::make_shared<WaylandEventSink>(std::make_unique<RecordingInput>(calls));
  EventBackend backend{sink};
};

TEST_F(WaylandEventSinkTest, CommandsBecomeTheCompositorsOperations) {
  struct Case {
    const char* name;
    InputCommand command;
    std::vector<std::string> calls;
  };
  const std::string ctrl = std::to_string(KEY_LEFTCTRL), tab = std::to_string(KEY_TAB);
  // The cases run in order on one backend, and only the recorded lines are cleared between them,
  // so a button pressed in one case is still down in the next. A click is 36 px here: 72 px give
  // two discrete steps, while 20 px give a smooth distance and no step. Control is released within
  // the Tab press itself, whereas Tab stays down, as its own release is a separate command. Text
  // is counted in characters and not in UTF-8 bytes, so the five non-ASCII ones count as 5.
  const Case cases[] = {
      {"absolute: the main display's middle", command::MoveAbsolute{0.5f, 0.5f}, {"abs 640 360"}},
      {"relative: relative to the real pointer", command::MoveRelative{100, -40}, {"rel 100 -40"}},
      {"left press, no move first",
       command::Button{.pressed = true, .button = Button::Left},
       {"button " + std::to_string(BTN_LEFT) + " down"}},
      {"right release",
       command::Button{.pressed = false, .button = Button::Right},
       {"button " + std::to_string(BTN_RIGHT) + " up"}},
      // Our wheel counts towards the top; Wayland's axis towards the bottom. 72 px are two clicks.
      {"scroll up two clicks", command::Scroll{.dx = 0, .dy = 72}, {"scroll 0 -72 0 -2"}},
      {"scroll right under a click", command::Scroll{.dx = -20, .dy = 0}, {"scroll 20 0 0 0"}},
      {"Control+Tab",
       command::Key{.modifiers = {Modifier::Control}, .pressed = true, .key = KeyCode::Tab},
       {"key " + ctrl + " down", "key " + tab + " down", "key " + ctrl + " up"}},
      {"typed text, one call", command::Text{"şğü€中"}, {"text 5"}},
      {"a text's spaces and line ends in the same call", command::Text{"a b\tc\n"}, {"text 6"}},
      {"media key",
       command::Media{MediaKey::PlayPause},
       {"key " + std::to_string(KEY_PLAYPAUSE) + " down", "key " + std::to_string(KEY_PLAYPAUSE) + " up"}},
      {"desktop", command::SwitchDesktop{-1}, {"desktop -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    backend.apply(c.command);
    EXPECT_EQ(calls, c.calls);
  }
}

// The compositor cannot say where the pointer is: the sink answers with where it put it last, and
// the middle of the main display before that.
TEST_F(WaylandEventSinkTest, ThePointerIsWhereTheSinkLastPlacedIt) {
  const EventSource source = *sink->create_event_source();
  EXPECT_EQ(sink->pointer_location(source), (Point{640, 360}));
  // The far right maps to the last column, 1279, as x 1280 already belongs to the second display.
  backend.apply(command::MoveAbsolute{1.0f, 0.0f});
  EXPECT_EQ(sink->pointer_location(source), (Point{1279, 0}));
}

// The held key is released before the devices hear that control ended. Clearing the lines after
// the press leaves just these two, so their order is what the comparison checks.
TEST_F(WaylandEventSinkTest, LeavingControlReleasesWhatThePhoneHeld) {
  backend.control_started();
  backend.apply(command::Key{.modifiers = {}, .pressed = true, .key = KeyCode::Shift});
  calls.clear();
  backend.control_ended();
  EXPECT_EQ(calls, (std::vector<std::string>{"key " + std::to_string(KEY_LEFTSHIFT) + " up", "ended"}));
}

// A null device set is a valid state of the sink: each query answers with a failure and needs no
// device.
TEST(WaylandEventSink, WithoutDevicesNothingIsTrustedOrPosted) {
  WaylandEventSink sink(nullptr);
  EXPECT_FALSE(sink.accessibility_trusted());
  EXPECT_FALSE(sink.create_event_source());
  std::vector<Rect> displays;
  EXPECT_FALSE(sink.active_displays(displays));
}

TEST(SessionKind, WaylandWinsUnlessTheSessionIsX11OrHasNoWaylandDisplay) {
  struct Case {
    const char* type;
    const char* wayland;
    SessionKind kind;
  };
  // An x11 type wins even where a Wayland display is named, and an empty display means X11 even
  // where the type says wayland. Any other type, such as tty or none, goes by the display, which
  // may be a bare name or a socket path.
  const Case cases[] = {
      {"x11", "wayland-0", SessionKind::X11},  {"", "", SessionKind::X11},
      {"wayland", "", SessionKind::X11},       {"wayland", "wayland-0", SessionKind::Wayland},
      {"", "wayland-0", SessionKind::Wayland}, {"tty", "/run/user/1000/wayland-1", SessionKind::Wayland},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.wayland);
    EXPECT_EQ(session_kind(c.type, c.wayland), c.kind);
  }
}

// A desktop that asks the user's consent at every start of control says so to the phone; one without
// any way in says only that.
TEST(WaylandEventSinkWarnings, SayWhenTheDesktopAsksConsentAtEveryStart) {
  struct Case {
    const char* name;
    bool opened;
    bool consent;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"remembers the consent", true, false, {}},
      {"asks at every start", true, true, {std::string(consent_warning())}},
      {"no way in", false, false, {std::string(accessibility_warning())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    // The null pointer stands for devices that could not be opened. Such a sink must not claim to
    // ask for consent, or the phone would get a second warning beside the accessibility one.
    auto sink =
        std::make_shared<WaylandEventSink>(c.opened ? std::make_unique<RecordingInput>(calls, c.consent) : nullptr);
    EXPECT_EQ(sink->asks_consent_each_control(), c.consent);
    EXPECT_EQ(EventBackend(sink).warnings(), c.warnings);
  }
}

// A long text on a backend that types under the lock goes in parts, each resumed by the caller after
// a pause; one that queues text takes it whole. Each part ends after a typed character, so a text's
// characters keep their order and none is lost or doubled at a part's edge.
TEST(WaylandEventSinkParts, ALongTextGoesInPartsWhereTheBackendTypesUnderTheLock) {
  struct Case {
    const char* name;
    bool parts;
    std::size_t characters;
    std::vector<std::string> calls;
  };
  // Sizes are written in terms of the sink's own limit, so the cases follow it when it changes.
  // With 2 * part + 20 characters there are two full parts and a rest of 20; exactly one part is
  // not split, and one character more makes a second part of 1.
  const std::size_t part = WaylandEventSink::kPartCharacters;
  const Case cases[] = {
      {"queued: whole", false, 2 * part + 20, {"text " + std::to_string(2 * part + 20)}},
      {"under the lock: parts",
       true,
       2 * part + 20,
       {"text " + std::to_string(part), "text " + std::to_string(part), "text 20"}},
      {"under the lock, spaces count as characters", true, part + 1, {"text " + std::to_string(part), "text 1"}},
      {"under the lock, short: whole", true, part, {"text " + std::to_string(part)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    auto sink = std::make_shared<WaylandEventSink>(std::make_unique<RecordingInput>(calls, false, c.parts));
    EventBackend backend{sink};
    std::string text;
    // Each seventh character is a space. A sink that left spaces out of its count would cut the
    // text elsewhere, and the recorded lengths would differ.
    for (std::size_t i = 0; i < c.characters; ++i) text += i % 7 == 6 ? ' ' : 'a';
    backend.apply(command::Text{text});
    std::size_t resumed = 0;
    // The bound on `resumed` ends the loop with a failed expectation, instead of a hang, if the
    // backend never reports the text as finished.
    for (; backend.unfinished() && resumed <= c.characters; ++resumed) {
      // The time to resume at must be a current one on the steady clock, at most a second past; a
      // default time point would fail here.
      EXPECT_GT(*backend.unfinished(), std::chrono::steady_clock::now() - std::chrono::seconds(1));
      backend.resume();
    }
    // The first part is typed by `apply` itself, so three parts take two resumes and a text taken
    // whole takes none.
    EXPECT_EQ(resumed + 1, c.calls.size());
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace halvo::input
