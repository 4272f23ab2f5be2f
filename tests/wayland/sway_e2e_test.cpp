// A paired phone driving the built `halvo` program on a headless sway: the agent picks the wlroots
// backend (its virtual pointer and keyboard) and a native GTK client of the test's own records what
// arrives. sway and the client run as `nobody` (sway refuses root); the agent runs as the test's
// user, inside the test's keyring session, and reaches sway's sockets by their paths.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "support/descriptors.h"
#include "wayland/sway_session.h"
#include "wayland/wayland_agent_test.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using testing::Observer;

constexpr auto kSeen = 5s;

bool starts(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// 200 characters, Turkish and CJK, more than 28 of them different (so that the text's keymap holds
// a character on the key of Return); empty when the pieces do not make that.
std::string long_mixed_text() {
  std::string text;
  const char* const pieces[] = {"Çığ ",  "düştü ", "中文",      "日本語",      "ÖŞÜ ",
                                "한국 ", "ğıİ ",   "abcçefhjk", "lmnoprsvyz ", "漢字かな"};
  for (int i = 0; text.size() < 600; ++i) text += pieces[i % 10];
  std::set<std::string> distinct;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < 200; ++count) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    distinct.insert(text.substr(i, n));
    i += n;
    if (count + 1 == 200) text.resize(i);
  }
  return count == 200 && distinct.size() > 28 ? text : std::string();
}

class SwayInput : public testing::WaylandAgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (IsSkipped()) return;
    write_paired_phone();
  }

  void start_sway() {
    sway = std::make_unique<testing::SwaySession>();
    ASSERT_TRUE(sway->ready()) << sway->log();
  }

  // The agent on sway's display.
  void start_agent(const std::string& wayland_display) {
    testing::ChildOptions options = wayland_options(wayland_display);
    options.env["SWAYSOCK"] = sway ? sway->sway_socket() : "/nonexistent";
    options.env["XKB_DEFAULT_LAYOUT"] = "tr";
    start_agent_with(options);
  }

  std::unique_ptr<Observer> observer(int monitor) {
    auto seen = sway->observe(monitor);
    EXPECT_TRUE(seen->wait_for_prefix("ready", 15s)) << sway->log();
    return seen;
  }

  // A pointer position ("motion X Y") may come as the client's enter event instead, when the pointer
  // was not yet over the client's surface.
  void expect_line(Observer& seen, const std::string& line, std::size_t* from) override {
    std::size_t at = 0;
    const std::string entered = starts(line, "motion ") ? "enter " + line.substr(7) : line;
    const auto match = [&](const std::string& seen_line) {
      return starts(seen_line, line) || starts(seen_line, entered);
    };
    ASSERT_TRUE(seen.wait_for(match, kSeen, *from, &at)) << "no \"" << line << "\" in:\n" << seen.text_from(*from);
    *from = at + 1;
  }

  std::unique_ptr<testing::SwaySession> sway;
};

// The main display is HEADLESS-1 (1280x720 at 0,0); HEADLESS-2 (1024x768) lies to its right. The
// client reports positions within its own monitor.
TEST_F(SwayInput, ThePointerLandsOnBothMonitors) {
  ASSERT_NO_FATAL_FAILURE(start_sway());
  auto left = observer(0);
  auto right = observer(1);
  ASSERT_TRUE(right->wait_for_prefix("monitor 1280 0 1024 768", 1s)) << right->text_from(0);
  ASSERT_NO_FATAL_FAILURE(start_agent(sway->wayland_socket()));
  EXPECT_NE(agent.log_text().find("backend=wlroots"), std::string::npos) << agent.log_text();
  EXPECT_NE(testing::memory_maps(child->pid()).find("/halvo-wayland.so"), std::string::npos);
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  EXPECT_TRUE(capabilities.accessibility_granted());
  phone::Messages& m = phone->messages();
  std::size_t l = left->mark(), r = right->mark();
  // The first move after connecting, absolute.
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *left, "motion 640 360", &l));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(100, -40), *left, "motion 740 320", &l));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(400, 0), *left, "motion 1140 320", &l));
  // Crossing onto another client's surface is an enter event at the new position.
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(400, 0), *right, "enter 260 320", &r));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(400, 100), *right, "motion 660 420", &r));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(1.0f, 1.0f), *left, "enter 1279 719", &l));
}

TEST_F(SwayInput, ButtonsAndScrollingReachTheClient) {
  ASSERT_NO_FATAL_FAILURE(start_sway());
  auto seen = observer(0);
  ASSERT_NO_FATAL_FAILURE(start_agent(sway->wayland_socket()));
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  phone::Messages& m = phone->messages();
  std::size_t at = seen->mark();
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *seen, "motion 640 360", &at));
  v1::InputFrame clicks;
  for (const bool down : {true, false, true, false}) {
    v1::ButtonEvent* button = clicks.add_buttons();
    button->set_button(1);
    button->set_down(down);
  }
  const v1::Envelope double_click = m.frame(clicks);
  const Step steps[] = {
      {"left click", m.click(phone::Button::left), {"button press 1 1", "button release 1"}},
      {"right click", m.click(phone::Button::right), {"button press 3 1", "button release 3"}},
      // Both clicks in one frame, so that a loaded machine cannot stretch them past the double-click time.
      {"double click", double_click, {"button press 1 1", "button press 1 2"}},
      // The directions the X11 path gives these (wheel buttons 4 and 6): up and left. GTK 3 names a
      // horizontal wheel step the other way round from its own smooth delta, so only that is read.
      {"up, two wheel clicks", m.scroll(0, 72), {"scroll discrete up", "scroll smooth 0.00 -"}},
      {"left, two wheel clicks", m.scroll(72, 0), {"scroll discrete", "scroll smooth -"}},
  };
  ASSERT_NO_FATAL_FAILURE(expect_steps(*phone, *seen, {std::begin(steps), std::end(steps)}, &at));
}

TEST_F(SwayInput, KeysTextAndMediaReachTheClientAndTheLayoutComesBack) {
  ASSERT_NO_FATAL_FAILURE(start_sway());
  auto seen = observer(0);
  ASSERT_NO_FATAL_FAILURE(start_agent(sway->wayland_socket()));
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  phone::Messages& m = phone->messages();
  std::size_t at = seen->mark();
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *seen, "motion", &at));
  const phone::Modifier control[] = {phone::Modifier::control};
  v1::InputFrame media;
  media.add_media()->set_action(1);
  const Step steps[] = {
      {"Return", m.key(phone::Key::enter), {"key press Return", "key release Return"}},
      {"left", m.key(phone::Key::left), {"key press Left"}},
      {"right", m.key(phone::Key::right), {"key press Right"}},
      {"up", m.key(phone::Key::up), {"key press Up"}},
      {"down", m.key(phone::Key::down), {"key press Down"}},
      {"Control+Tab",
       m.key(phone::Key::tab, control),
       {"key press Control_L", "key press Tab", "key release Tab", "key release Control_L"}},
      {"text", m.type("şğü€中"), {"text şğü€中"}},
      {"media", m.frame(media), {"key press AudioPlay", "key release AudioPlay"}},
  };
  ASSERT_NO_FATAL_FAILURE(expect_steps(*phone, *seen, {std::begin(steps), std::end(steps)}, &at));
  const std::string long_text = long_mixed_text();
  ASSERT_FALSE(long_text.empty());
  auto typed = phone::send_confirmed(*phone, m.type(long_text));
  ASSERT_TRUE(typed) << typed.error().message();
  ASSERT_NO_FATAL_FAILURE(expect_line(*seen, "text şğü€中" + long_text, &at));
  // The user's layout is the keyboard's again: the text's keymap held a character on the key of
  // Return (keycode 36), which now types Return.
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.key(phone::Key::enter), *seen, "key press Return 36", &at));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.key(phone::Key::left), *seen, "key press Left 113", &at));
}

// The user's keyboard has a French layout (the seat's keymap), not the default the variables name
// (Turkish): the agent types with it, and after a text puts it back, not the default.
TEST_F(SwayInput, TheSeatsLayoutIsTheUsersAndComesBackAfterText) {
  ASSERT_NO_FATAL_FAILURE(start_sway());
  auto seen = observer(0);
  auto keyboard = sway->run({HALVO_WAYLAND_USER_KEYBOARD, "fr"});
  ASSERT_TRUE(keyboard->wait_for_prefix("ready", 15s));
  const std::string french = "keymap a m";
  std::size_t at = 0;
  ASSERT_NO_FATAL_FAILURE(expect_line(*seen, french, &at));
  ASSERT_NO_FATAL_FAILURE(start_agent(sway->wayland_socket()));
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  phone::Messages& m = phone->messages();
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *seen, "motion 640 360", &at));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.type("中文ş"), *seen, "text 中文ş", &at));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.key(phone::Key::enter), *seen, french, &at)) << agent.log_text();
  ASSERT_NO_FATAL_FAILURE(expect_line(*seen, "key press Return 36", &at));
  std::string last_keymap;
  for (const std::string& line : seen->lines()) {
    if (starts(line, "keymap")) last_keymap = line;
  }
  EXPECT_EQ(last_keymap, french);
}

// Zooming is Control with the wheel, and the desktop gestures go through sway's IPC
// (`workspace next_on_output`): from workspace 3 the next one on the output wraps to 1.
TEST_F(SwayInput, ZoomAndDesktopGesturesAreSwaysOwn) {
  ASSERT_NO_FATAL_FAILURE(start_sway());
  auto first = observer(0);
  sway->swaymsg({"workspace", "3"});
  auto seen = observer(0);
  ASSERT_NO_FATAL_FAILURE(start_agent(sway->wayland_socket()));
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  phone::Messages& m = phone->messages();
  std::size_t at = seen->mark();
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *seen, "motion 640 360", &at));
  v1::InputFrame zoom;
  zoom.add_gestures()->set_action(4);
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.frame(zoom), *seen, "key press Control_L", &at));
  ASSERT_NO_FATAL_FAILURE(expect_line(*seen, "scroll", &at));
  ASSERT_NO_FATAL_FAILURE(expect_line(*seen, "key release Control_L", &at));

  const auto focused = [&] {
    const std::string spaces = sway->swaymsg({"-t", "get_workspaces"});
    const std::size_t mark = spaces.find("\"focused\": true");
    const std::size_t name = spaces.rfind("\"name\": \"", mark);
    return mark == std::string::npos || name == std::string::npos ? std::string() : spaces.substr(name + 9, 1);
  };
  ASSERT_EQ(focused(), "3");
  v1::InputFrame next;
  next.add_gestures()->set_action(1);
  ASSERT_TRUE(phone::send_confirmed(*phone, m.frame(next)));
  EXPECT_TRUE(testing::eventually([&] { return focused() == "1"; }, kSeen)) << focused();
}

// Without a Wayland backend (here: a display nobody serves) the phone is told that input is
// unavailable, and the log says what each backend lacked.
TEST_F(SwayInput, WithoutABackendThePhoneIsToldAndTheLogSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(start_agent((agent.root() / "no-such-display").string()));
  auto client = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(client) << client.error().message();
  auto caps = phone::hello(*client, kPairedPhone, kPairedToken);
  if (caps) {
    EXPECT_FALSE(caps->accessibility_granted());
    auto sent = phone::send_confirmed(*client, client->messages().position(0.5f, 0.5f));
    ASSERT_FALSE(sent);
    ASSERT_TRUE(sent.error().refusal);
    EXPECT_EQ(sent.error().refusal->code(), 7u);
    EXPECT_NE(sent.error().refusal->message().find("xdg-desktop-portal"), std::string::npos);
  } else {
    ASSERT_TRUE(caps.error().refusal) << caps.error().message();
    EXPECT_EQ(caps.error().refusal->code(), 7u);
    EXPECT_NE(caps.error().refusal->message().find("xdg-desktop-portal"), std::string::npos);
  }
  const std::string log = agent.log_text();
  EXPECT_NE(log.find("Wayland oturumunda giriş gönderilemiyor"), std::string::npos) << log;
  EXPECT_NE(log.find("wlroots: the Wayland display ($WAYLAND_DISPLAY) cannot be reached"), std::string::npos) << log;
  EXPECT_NE(log.find("xdg-desktop-portal"), std::string::npos) << log;
}

// An X11 session keeps XTest, and the agent maps none of the Wayland libraries.
TEST_F(SwayInput, AnX11SessionKeepsXTestWithoutTheWaylandModule) {
  testing::VirtualDisplay display(agent.root() / "xvfb");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testing::ChildOptions options = agent.options({}, display.name());
  options.env["XDG_SESSION_TYPE"] = "x11";
  options.env["WAYLAND_DISPLAY"] = "wayland-0";
  child = agent.start_with(options);
  ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  EXPECT_TRUE(capabilities.accessibility_granted());
  EXPECT_NE(agent.log_text().find("backend=X11 (XTest)"), std::string::npos) << agent.log_text();
  const std::string maps = testing::memory_maps(child->pid());
  EXPECT_EQ(maps.find("/halvo-wayland.so"), std::string::npos);
  EXPECT_EQ(maps.find("/libwayland-client.so"), std::string::npos);
  EXPECT_EQ(maps.find("/libxkbcommon.so"), std::string::npos);
}

}  // namespace
}  // namespace halvo::app
