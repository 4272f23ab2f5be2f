// GNOME's virtual input on a real headless mutter with two monitors, driven directly and observed by
// native GTK windows, one fullscreen on each monitor (the first one holding the keyboard focus).

#include <glib.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "input/linux/wayland/virtual_input.h"
#include "wayland/mutter/mutter_world.h"
#include "wayland/mutter/test_clipboard.h"
#include "wayland/observer.h"

namespace halvo::input::wayland {
namespace {

using namespace std::chrono_literals;
using testing::MutterWorld;
using testing::Observer;

constexpr auto kWait = 10s;
constexpr double kSecondX = 1920;  // the second monitor's left edge

class MutterInputE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new MutterWorld({"1920x1080", "1280x720"}, true);
    if (!world_->started()) return;
    // The second monitor's window first: the last one mapped has the keyboard focus.
    second_ = start_observer("1");
    first_ = start_observer("0");
    std::string missing;
    input_ = open_mutter(missing).release();
    if (input_ == nullptr) std::fprintf(stderr, "open_mutter: %s\n", missing.c_str());
  }
  static void TearDownTestSuite() {
    delete input_;
    delete first_;
    delete second_;
    delete world_;
  }
  void SetUp() override {
    if (!world_->started()) GTEST_SKIP() << world_->why();
    ASSERT_NE(input_, nullptr);
    ASSERT_TRUE(first_->started() && second_->started());
  }

  static Observer* start_observer(const char* monitor) {
    // The window's protocol log comes on the same lines: it shows what the client received even
    // where GTK holds pointer events back (see wire_saw).
    auto env = world_->client_env();
    env["WAYLAND_DEBUG"] = "client";
    auto* observer = new Observer({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", OBSERVER_PATH, monitor}, env);
    observer->wait_for_prefix("ready", kWait);
    return observer;
  }
  // Control is taken once for the whole suite: the first test shows that the first move is seen.
  static void take_control() {
    if (controlled_) return;
    controlled_ = true;
    input_->control_started();
  }
  static bool saw(Observer& observer, const std::string& line, std::size_t from) {
    if (observer.wait_for([&](const std::string& got) { return got == line; }, kWait, from)) return true;
    for (std::size_t i = from; i < observer.lines().size(); ++i)
      std::fprintf(stderr, "  saw: %s\n", observer.lines()[i].c_str());
    return false;
  }
  static bool saw_text_ending(const std::u32string& typed, const std::string& utf8) {
    input_->type_text(typed);
    input_->flush();
    if (first_->wait_for([&](const std::string& got) { return got.starts_with("text ") && got.ends_with(utf8); },
                         kWait)) {
      return true;
    }
    for (const std::string& line : first_->lines()) {
      if (line.starts_with("text ")) std::fprintf(stderr, "  saw: %s\n", line.c_str());
    }
    return false;
  }
  // Whether the window's client received the pointer at (x, y), by a move (`how` "motion") or by
  // entering the window ("enter"). GTK on a headless mutter may hold a pointer event for seconds
  // (its frame clock waits on frames the compositor does not draw), so the wire is the witness.
  static bool wire_saw(Observer& observer, const char* how, int x, int y, std::size_t from) {
    const std::string place = ", " + std::to_string(x) + ".00000000, " + std::to_string(y) + ".00000000)";
    const std::string event = std::string(".") + how + "(";
    return observer
        .wait_for(
            [&](const std::string& got) {
              return got.find("wl_pointer@") != std::string::npos && got.find(event) != std::string::npos &&
                     got.ends_with(place);
            },
            kWait, from)
        .has_value();
  }
  // A headless mutter hands a client the last pointer event of a burst only with the next pointer
  // event (nothing redraws to run its frame clock), and a pointer entering a window arrives as an
  // enter, not a move: a pixel there and back, twice, shows the place as a move in time.
  static void push() {
    input_->motion_relative(1, 0);
    input_->motion_relative(-1, 0);
    input_->motion_relative(0, 1);
    input_->motion_relative(0, -1);
  }
  // The content a program copied and left: mutter's clipboard manager offers it once the program
  // is gone, a moment after.
  static void set_user_clipboard(const std::string& text) {
    ASSERT_TRUE(testing::set_clipboard(text));
    ASSERT_TRUE(testing::eventually([&] { return testing::read_clipboard() == text; }, kWait));
  }
  void tap(std::uint32_t code) {
    input_->key(code, true);
    input_->key(code, false);
  }
  void click(std::uint32_t button) {
    input_->button(button, true);
    input_->button(button, false);
  }

  static inline MutterWorld* world_ = nullptr;
  static inline Observer* first_ = nullptr;
  static inline Observer* second_ = nullptr;
  static inline VirtualInput* input_ = nullptr;
  static inline bool controlled_ = false;
};

TEST_F(MutterInputE2e, TheFirstMoveAfterControlStartsIsSeen) {
  const std::size_t from = first_->mark();
  take_control();
  input_->motion_absolute({640, 360});
  EXPECT_TRUE(wire_saw(*first_, "motion", 640, 360, from));
}

TEST_F(MutterInputE2e, LayoutHasBothMonitorsPrimaryFirst) {
  std::vector<Rect> layout;
  ASSERT_TRUE(input_->layout(layout));
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_EQ(layout[0], (Rect{{0, 0}, 1920, 1080}));
  EXPECT_EQ(layout[1], (Rect{{kSecondX, 0}, 1280, 720}));
}

TEST_F(MutterInputE2e, AbsoluteMovesReachEachMonitor) {
  take_control();
  struct Case {
    Point global;
    int x, y;
  } first[] = {{{500, 300}, 500, 300}, {{1900, 1070}, 1900, 1070}, {{10, 20}, 10, 20}};
  for (const Case& c : first) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    const std::size_t from = first_->mark();
    input_->motion_absolute(c.global);
    push();
    EXPECT_TRUE(wire_saw(*first_, "motion", c.x, c.y, from));
  }
  // The second monitor's window: the pointer enters it at the place.
  struct Second {
    Point global;
    int x, y;
  } second[] = {{{kSecondX + 200, 100}, 200, 100}, {{kSecondX + 1270, 710}, 1270, 710}};
  for (const Second& c : second) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    const std::size_t from = second_->mark();
    input_->motion_absolute({0, 0});
    input_->motion_absolute(c.global);
    EXPECT_TRUE(wire_saw(*second_, "enter", c.x, c.y, from));
  }
}

TEST_F(MutterInputE2e, RelativeMovesGoFromWhereThePointerIs) {
  take_control();
  input_->motion_absolute({300, 300});
  push();
  ASSERT_TRUE(wire_saw(*first_, "motion", 300, 300, 0));
  const std::size_t from = first_->mark();
  input_->motion_relative(12, -7);
  push();
  EXPECT_TRUE(wire_saw(*first_, "motion", 312, 293, from));
}

TEST_F(MutterInputE2e, ButtonsClickAndDoubleClick) {
  take_control();
  input_->motion_absolute({700, 500});
  std::size_t from = first_->mark();
  click(BTN_LEFT);
  EXPECT_TRUE(saw(*first_, "button press 1 1", from));
  EXPECT_TRUE(saw(*first_, "button release 1 1", from));
  from = first_->mark();
  click(BTN_RIGHT);
  EXPECT_TRUE(saw(*first_, "button press 3 1", from));
  from = first_->mark();
  click(BTN_LEFT);
  click(BTN_LEFT);
  EXPECT_TRUE(saw(*first_, "button press 1 2", from));
}

TEST_F(MutterInputE2e, ScrollsOnBothAxes) {
  take_control();
  input_->motion_absolute({800, 400});
  struct Case {
    double dx, dy;
    std::int32_t steps_x, steps_y;
    const char* seen;
  } cases[] = {
      // GTK 3 names a horizontal wheel step's direction the wrong way round on Wayland; the
      // distance that comes with it has the right sign.
      {0, 10, 0, 1, "scroll smooth 0.00 1.00"},
      {0, -10, 0, -1, "scroll smooth 0.00 -1.00"},
      {10, 0, 1, 0, "scroll smooth 1.00 0.00"},
      {-10, 0, -1, 0, "scroll smooth -1.00 0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    const std::size_t from = first_->mark();
    input_->scroll(c.dx, c.dy, c.steps_x, c.steps_y);
    push();
    EXPECT_TRUE(saw(*first_, c.seen, from));
  }
  // A movement finer than a step arrives as pixels.
  const std::size_t from = first_->mark();
  input_->scroll(0, 4, 0, 0);
  push();
  EXPECT_TRUE(
      first_->wait_for([](const std::string& got) { return got.starts_with("scroll smooth 0.00 0.4"); }, kWait, from)
          .has_value());
}

TEST_F(MutterInputE2e, KeysArriveAsTheirKeysyms) {
  take_control();
  struct Case {
    std::uint32_t code;
    const char* seen;
  } cases[] = {
      {KEY_ENTER, "key press Return 36"}, {KEY_LEFT, "key press Left 113"}, {KEY_RIGHT, "key press Right 114"},
      {KEY_UP, "key press Up 111"},       {KEY_DOWN, "key press Down 116"}, {KEY_PLAYPAUSE, "key press AudioPlay 172"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    const std::size_t from = first_->mark();
    tap(c.code);
    EXPECT_TRUE(saw(*first_, c.seen, from));
  }
  const std::size_t from = first_->mark();
  input_->key(KEY_LEFTCTRL, true);
  tap(KEY_TAB);
  input_->key(KEY_LEFTCTRL, false);
  EXPECT_TRUE(saw(*first_, "key press Control_L 37", from));
  EXPECT_TRUE(saw(*first_, "key press Tab 23", from));
  EXPECT_TRUE(saw(*first_, "key release Control_L 37", from));
}

TEST_F(MutterInputE2e, TextInAndOutsideTheLayoutIsTypedAndTheClipboardKept) {
  take_control();
  set_user_clipboard("kullanıcının panosu");
  // Click into the entry so that it has the focus whatever an earlier key did.
  input_->motion_absolute({960, 540});
  click(BTN_LEFT);
  EXPECT_TRUE(saw_text_ending(U"plain ascii", "plain ascii"));
  EXPECT_TRUE(saw_text_ending(U"şğü€中", "şğü€中"));
  std::u32string mixed;
  const std::u32string pieces[] = {U"Çalışkan öğrenci ", U"東京で勉強する ", U"ğüşıöç ", U"中文字符 "};
  while (mixed.size() < 200) mixed += pieces[mixed.size() % 4];
  mixed.resize(200);
  std::string mixed_utf8;
  for (char32_t c : mixed) {
    char buffer[6];
    mixed_utf8.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buffer)));
  }
  EXPECT_TRUE(saw_text_ending(mixed, mixed_utf8));
  // The user's content is offered again once the window has taken the text in.
  EXPECT_TRUE(testing::eventually([] { return testing::read_clipboard() == "kullanıcının panosu"; }, kWait));
}

TEST_F(MutterInputE2e, TheClipboardOutlivesTheSession) {
  take_control();
  set_user_clipboard("önceki içerik");
  EXPECT_TRUE(saw_text_ending(U"中", "中"));
  input_->control_ended();
  controlled_ = false;
  // The session ends only once mutter has copied what it offered; a later read gets that copy.
  EXPECT_TRUE(testing::eventually([] { return testing::read_clipboard() == "önceki içerik"; }, kWait));
}

// Without PipeWire mutter cannot start a screen cast, so the pointer reaches an absolute place by
// relative moves from the corner of its monitor, taken to be the primary one.
TEST(MutterWithoutPipeWire, AbsoluteMovesStillLandOnThePrimaryMonitor) {
  MutterWorld world({"1920x1080"}, false);
  if (!world.started()) GTEST_SKIP() << world.why();
  auto env = world.client_env();
  env["WAYLAND_DEBUG"] = "client";
  Observer observer({"/bin/sh", "-c", "exec \"$0\" 0 2>&1", OBSERVER_PATH}, env);
  ASSERT_TRUE(observer.wait_for_prefix("ready", kWait));
  std::string missing;
  auto input = open_mutter(missing);
  ASSERT_NE(input, nullptr) << missing;
  input->control_started();
  const std::size_t from = observer.mark();
  input->motion_absolute({500, 300});
  EXPECT_TRUE(observer
                  .wait_for(
                      [](const std::string& line) {
                        return line.find("wl_pointer@") != std::string::npos &&
                               line.ends_with(", 500.00000000, 300.00000000)");
                      },
                      kWait, from)
                  .has_value());
  input->control_ended();
}

// Desktop switching goes through the user's workspace shortcut, which mutter itself carries out.
TEST(MutterWorkspaces, SwitchingGoesToTheNeighbouringWorkspace) {
  MutterWorld world({"1280x720"}, false, true, 4);
  if (!world.started()) GTEST_SKIP() << world.why();
  std::string missing;
  auto input = open_mutter(missing);
  ASSERT_NE(input, nullptr) << missing;
  input->control_started();
  const struct {
    int step;
    long workspace;
  } cases[] = {{1, 1}, {2, 3}, {-1, 2}, {-2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    input->switch_desktop(c.step);
    input->flush();
    EXPECT_TRUE(testing::eventually([&] { return world.current_workspace() == c.workspace; }, kWait))
        << "now " << world.current_workspace().value_or(-1);
  }
  input->control_ended();
}

}  // namespace
}  // namespace halvo::input::wayland
