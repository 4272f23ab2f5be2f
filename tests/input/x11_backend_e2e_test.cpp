// The X11 backend against a real X server: Xvfb with one wide screen split into two monitors side by
// side, a left one of 1920x1080 (the main display) and a right one of 1280x1024.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/event_backend.h"
#include "input/frame_map.h"
#include "input/linux/x11_event_sink.h"
#include "x11_test_display.h"

namespace halvo::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

std::size_t code_points(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

class X11BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testing::TestXServer>(testing::kTwoMonitorScreen);
    ASSERT_TRUE(server_->started()) << "Xvfb did not start";
    ASSERT_TRUE(testing::split_into_two_monitors(server_->display_name()));
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(server_ && server_->started());
    probe_ = std::make_unique<testing::XProbe>(server_->display_name());
    ASSERT_TRUE(probe_->connected());
    sink_ = X11EventSink::open(X11Options{.display_name = server_->display_name()});
    backend_ = std::make_unique<EventBackend>(sink_);
  }

  void TearDown() override {
    if (backend_) backend_->release_all();
    backend_.reset();
    // A pinch watcher holds the sink until it sees the gesture ended; the connection must close
    // before the server goes.
    for (int i = 0; i < 100 && sink_ && sink_.use_count() > 1; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    sink_.reset();
    probe_.reset();
  }

  // The sink hands its events to the server without waiting for them; a round trip on its own
  // connection (the server answers a client's requests in order) makes the probe see them all.
  void settle() { static_cast<void>(sink_->pointer_location(EventSource{})); }
  testing::XProbe::Pointer pointer() {
    settle();
    return probe_->pointer();
  }
  bool key_down(unsigned long keysym) {
    settle();
    return probe_->key_down(keysym);
  }

  // The whole command, waiting here where the backend leaves a text unfinished, as its caller does.
  void apply(const InputCommand& c) {
    backend_->apply(c);
    while (const auto resume_at = backend_->unfinished()) {
      std::this_thread::sleep_until(*resume_at);
      backend_->resume();
    }
  }

  static inline std::unique_ptr<testing::TestXServer> server_;
  std::unique_ptr<testing::XProbe> probe_;
  std::shared_ptr<X11EventSink> sink_;
  std::unique_ptr<EventBackend> backend_;
};

TEST_F(X11BackendTest, TrustedWithTheMonitorsAsDisplays) {
  EXPECT_TRUE(backend_->accessibility_granted());
  EXPECT_THAT(backend_->warnings(), ::testing::IsEmpty());
  std::vector<Rect> displays;
  ASSERT_TRUE(sink_->active_displays(displays));
  EXPECT_THAT(displays, ElementsAre(Rect{{0, 0}, 1920, 1080}, Rect{{1920, 0}, 1280, 1024}));
  EXPECT_EQ(sink_->main_display(), (Rect{{0, 0}, 1920, 1080}));
}

TEST_F(X11BackendTest, PointerLandsWhereTheCommandsSay) {
  struct Step {
    const char* name;
    InputCommand command;
    int x, y;
  };
  const Step steps[] = {
      {"absolute, on the main display", command::MoveAbsolute{0.5f, 0.5f}, 960, 540},
      {"relative", command::MoveRelative{100, -40}, 1060, 500},
      {"relative, onto the right monitor", command::MoveRelative{900, 0}, 1960, 500},
      {"relative, stopped at the right edge", command::MoveRelative{5000, 0}, 3199, 500},
      {"relative, stopped at the shorter monitor's bottom", command::MoveRelative{0, 800}, 3199, 1023},
      {"absolute corner", command::MoveAbsolute{1.0f, 1.0f}, 1919, 1079},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    apply(s.command);
    const testing::XProbe::Pointer p = pointer();
    EXPECT_EQ(p.x, s.x);
    EXPECT_EQ(p.y, s.y);
  }
}

TEST_F(X11BackendTest, ButtonsAreHeldUntilReleasedOrReleaseAll) {
  apply(command::MoveAbsolute{0.25f, 0.25f});
  apply(command::Button{true, Button::Left});
  EXPECT_TRUE(pointer().left);
  apply(command::MoveRelative{30, 30});  // a drag
  EXPECT_EQ(pointer().x, 510);
  apply(command::Button{false, Button::Left});
  EXPECT_FALSE(pointer().left);

  apply(command::Button{true, Button::Right});
  apply(command::Button{true, Button::Middle});
  apply(command::Key{{}, true, KeyCode::Shift});
  EXPECT_TRUE(pointer().right);
  EXPECT_TRUE(pointer().middle);
  EXPECT_TRUE(pointer().shift);
  EXPECT_TRUE(key_down(XK_Shift_L));
  backend_->release_all();
  const testing::XProbe::Pointer after = pointer();
  EXPECT_FALSE(after.left || after.middle || after.right || after.shift);
  EXPECT_FALSE(key_down(XK_Shift_L));
}

class X11TypingTest : public X11BackendTest {
 protected:
  void SetUp() override {
    X11BackendTest::SetUp();
    recorder_ = std::make_unique<testing::EventRecorder>(server_->display_name());
    ASSERT_TRUE(recorder_->ready());
    apply(command::MoveAbsolute{0.05f, 0.05f});  // over the recorder's window
  }
  void TearDown() override {
    X11BackendTest::TearDown();
    recorder_.reset();
  }
  std::unique_ptr<testing::EventRecorder> recorder_;
};

TEST_F(X11TypingTest, TypesTurkishLettersOnAnyLayout) {
  apply(command::Text{"şğü"});
  const auto keys = recorder_->wait_for_keys(3);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(recorder_->text(), "şğü");
  for (const auto& k : keys) {
    EXPECT_FALSE(k.shift || k.control) << "keycode " << k.keycode;
  }
}

TEST_F(X11TypingTest, TypesCapitalsSymbolsEmojiAndControlKeys) {
  const std::string typed = "İŞ a€A😀\tb";
  apply(command::Text{typed});
  recorder_->wait_for_keys(code_points(typed));
  EXPECT_EQ(recorder_->text(), typed);
}

TEST_F(X11TypingTest, ManyDistinctCharactersInARow) {
  // More distinct characters than there are spare keycodes, typed without a pause between them.
  const std::string typed = "αβγδεζηθικλμνξοπρστυφχψωАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯşğüöçıİŞĞÜÖÇ";
  apply(command::Text{typed});
  recorder_->wait_for_keys(code_points(typed));
  EXPECT_EQ(recorder_->text(), typed);
}

// The code points of well-formed UTF-8 of up to three bytes per character.
std::vector<std::uint32_t> code_point_list(const std::string& utf8) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : (b & 0x0F);
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// One text frame's worth of characters that no layout has: 2,000 distinct CJK ideographs, 6,000
// bytes of UTF-8.
std::string distinct_ideographs(char32_t first, std::size_t count) {
  std::string out;
  for (char32_t cp = first; cp < first + count; ++cp) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every spare keycode types about a hundred different ideographs in turn. The recording window is an
// ordinary client that may fall behind on a busy machine; each character must still arrive as
// itself, i.e. no keycode is moved on while the window may not have read its last key yet.
TEST_F(X11TypingTest, AFrameOfDistinctIdeographsMovesTheSpareKeycodesInBatches) {
  const std::string typed = distinct_ideographs(U'\u4E00', 2000);
  ASSERT_EQ(typed.size(), 6000u);
  const std::size_t changes_before = recorder_->keymap_changes();
  const auto start = std::chrono::steady_clock::now();
  apply(command::Text{typed});
  const auto applied = std::chrono::steady_clock::now();
  recorder_->wait_for_keys(2000, 120s);
  // Compared by code point, so that a failure names the first wrong one and not 6,000 bytes.
  const std::vector<std::uint32_t> arrived = code_point_list(recorder_->text());
  const std::vector<std::uint32_t> expected = code_point_list(typed);
  ASSERT_EQ(arrived.size(), expected.size());
  const auto wrong = std::mismatch(arrived.begin(), arrived.end(), expected.begin());
  EXPECT_TRUE(wrong.first == arrived.end()) << "character " << (wrong.first - arrived.begin()) << " is U+" << std::hex
                                            << *wrong.first << ", not U+" << *wrong.second;
  // One change moves every free spare keycode (about 20 on Xvfb's map); a change per character
  // would be 2,000 and more notices.
  const std::size_t changes = recorder_->keymap_changes() - changes_before;
  EXPECT_LT(changes, 2000u);
  std::cout << "typed 2000 distinct ideographs in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(applied - start).count() << " ms with " << changes
            << " keymap changes\n";
}

TEST_F(X11TypingTest, KeysCarryTheirModifiersAndLeaveThemReleased) {
  apply(command::Key{{Modifier::Control}, true, KeyCode::ArrowRight});
  apply(command::Key{{}, false, KeyCode::ArrowRight});
  apply(command::Key{{Modifier::Command, Modifier::Shift}, true, KeyCode::KeypadPlus});
  apply(command::Key{{}, false, KeyCode::KeypadPlus});
  apply(command::Media{MediaKey::PlayPause});
  std::vector<testing::EventRecorder::Key> presses;
  for (const auto& k : recorder_->wait_for_keys(6)) {
    if (!k.modifier_key) presses.push_back(k);
  }
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].keysym, XK_Right);
  EXPECT_TRUE(presses[0].control);
  EXPECT_EQ(presses[1].keysym, XK_KP_Add);
  EXPECT_TRUE(presses[1].shift);
  EXPECT_EQ(presses[2].keysym, XF86XK_AudioPlay);
  EXPECT_FALSE(presses[2].shift || presses[2].control);
  EXPECT_FALSE(key_down(XK_Control_L));
  EXPECT_FALSE(key_down(XK_Shift_L));
  EXPECT_FALSE(key_down(XK_Super_L));
}

// What the phone's gesture becomes on a Linux desktop, applied in order.
void apply_gesture(InputBackend& backend, int action) {
  v1::InputFrame frame;
  frame.add_gestures()->set_action(action);
  AxisRemainders remainders;
  for (const InputCommand& c : map_frame(frame, InputSettings{.gestures = GestureTable::Linux}, remainders)) {
    backend.apply(c);
  }
}

TEST_F(X11TypingTest, DesktopGesturesAskTheWindowManagerAndTypeNothing) {
  testing::DesktopManager manager(server_->display_name(), 4, 3);
  ASSERT_TRUE(manager.ready());
  struct Step {
    int action;
    long asked;
  };
  const Step steps[] = {{1, 0}, {1, 1}, {2, 0}, {2, 3}};  // from the last desktop on, both ends wrapping
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    apply_gesture(*backend_, steps[i].action);
    const std::vector<long> asked = manager.wait_for_requests(i + 1);
    ASSERT_EQ(asked.size(), i + 1);
    EXPECT_EQ(asked.back(), steps[i].asked);
  }
  // The focused window saw none of it: the first key it gets is the one typed after.
  apply(command::Text{"x"});
  const auto keys = recorder_->wait_for_keys(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].keysym, static_cast<unsigned long>(XK_x));
  EXPECT_FALSE(keys[0].control);
}

TEST_F(X11TypingTest, WithoutAWindowManagerTheDesktopGesturesDoNothing) {
  apply_gesture(*backend_, 1);
  apply_gesture(*backend_, 2);
  apply(command::Text{"x"});
  const auto keys = recorder_->wait_for_keys(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].keysym, static_cast<unsigned long>(XK_x));
  EXPECT_FALSE(keys[0].control);
}

TEST_F(X11TypingTest, TheOverviewGestureTapsSuper) {
  apply_gesture(*backend_, 3);
  const auto keys = recorder_->wait_for_keys(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].keysym, static_cast<unsigned long>(XK_Super_L));
  EXPECT_FALSE(keys[0].control || keys[0].shift);
  EXPECT_FALSE(key_down(XK_Super_L));
}

TEST_F(X11TypingTest, ScrollAndPinchBecomeWheelClicks) {
  apply(command::Scroll{0, 80});    // two clicks up, 8 pixels carried
  apply(command::Scroll{0, 28});    // the carried pixels make a third
  apply(command::Scroll{-40, 0});   // one click right
  apply(command::Magnify{-0.12f});  // one zoom-out click with Control
  const auto buttons = recorder_->wait_for_buttons(5);
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(buttons[0].button, 4u);
  EXPECT_EQ(buttons[1].button, 4u);
  EXPECT_EQ(buttons[2].button, 4u);
  EXPECT_EQ(buttons[3].button, 7u);
  EXPECT_EQ(buttons[4].button, 5u);
  EXPECT_TRUE(buttons[4].control);
  EXPECT_FALSE(key_down(XK_Control_L));
}

}  // namespace
}  // namespace halvo::input
