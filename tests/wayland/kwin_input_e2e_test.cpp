// The KWin backend against a real headless kwin_wayland, seen by a native GTK client: what each
// VirtualInput operation makes the client receive.

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/linux/wayland/kwin/kwin_entry.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/virtual_input.h"
#include "wayland/kwin_world.h"
#include "wayland/observer.h"
#include "wayland/recorded_log.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;
using input::Point;
using input::Rect;
using input::wayland::VirtualInput;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

class KwinInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new KwinWorld();
    if (!world_->failure().empty()) return;
    world_->enter();
    std::string missing;
    input_ = input::wayland::open_kwin(missing).release();
    missing_ = new std::string(missing);
  }
  static void TearDownTestSuite() {
    delete input_;
    delete missing_;
    delete world_;
  }
  void SetUp() override {
    ASSERT_TRUE(world_->failure().empty()) << world_->failure();
    ASSERT_NE(input_, nullptr) << *missing_ << "\n" << world_->log();
  }

  // Brings the pointer over `observer` at global `to` (its surface's origin at `origin`). Entering a
  // surface is no motion to GTK, and KWin sends the enter with the position of the moves it
  // gathered, so a move made before the enter reached the client is tried again one pixel on.
  void place(Observer& observer, Point to, Point origin) {
    for (int i = 0; i < 20; ++i) {
      const std::size_t mark = observer.mark();
      const Point p{to.x + i, to.y};
      input_->motion_absolute(p);
      input_->flush();
      const std::string line =
          "motion " + std::to_string(int(p.x - origin.x)) + " " + std::to_string(int(p.y - origin.y));
      if (observer.wait_for([&](const std::string& l) { return l == line; }, 300ms, mark)) return;
    }
    ADD_FAILURE() << "the pointer never reached the observer\n" << ::testing::PrintToString(observer.lines());
  }

  // An observer fullscreen on monitor `index`, once it is ready.
  std::unique_ptr<Observer> observe(int index) {
    auto observer = std::make_unique<Observer>(std::vector<std::string>{HALVO_WAYLAND_OBSERVER, std::to_string(index)},
                                               with_base_env(world_->client_env()));
    EXPECT_TRUE(observer->wait_for_prefix("ready", 20s)) << world_->log();
    return observer;
  }

  static KwinWorld* world_;
  static VirtualInput* input_;
  static std::string* missing_;
};

KwinWorld* KwinInputTest::world_ = nullptr;
VirtualInput* KwinInputTest::input_ = nullptr;
std::string* KwinInputTest::missing_ = nullptr;

TEST_F(KwinInputTest, WritesTheDesktopEntryKwinAsksFor) {
  const auto entry = world_->data_home() / "applications" / input::wayland::kwin::kEntryFile;
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::string failure;
  EXPECT_TRUE(input::wayland::kwin::ensure_entry(failure)) << failure;
}

TEST_F(KwinInputTest, ReadsBothOutputsSideBySide) {
  std::vector<Rect> layout;
  ASSERT_TRUE(input_->layout(layout));
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_EQ(layout[0], (Rect{{0, 0}, 1920, 1080}));
  EXPECT_EQ(layout[1].width, 1920);
  EXPECT_EQ(layout[1].height, 1080);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// Coordinates in the observer's lines are its surface's: the second monitor's origin is (1920, 0).
TEST_F(KwinInputTest, PointerOnBothMonitors) {
  auto first = observe(0);
  auto second = observe(1);
  // The first move after opening is the one looked for: it must not be lost.
  input_->motion_absolute({300, 400});
  input_->flush();
  EXPECT_TRUE(first->wait_for_prefix("motion 300 400", 5s)) << ::testing::PrintToString(first->lines());
  place(*second, {1920 + 500, 600}, {1920, 0});
  input_->motion_absolute({1920 + 700, 650});
  input_->flush();
  EXPECT_TRUE(second->wait_for_prefix("motion 700 650", 5s)) << ::testing::PrintToString(second->lines());
  const std::size_t mark = second->mark();
  input_->motion_relative(10, -5);
  input_->flush();
  EXPECT_TRUE(second->wait_for_prefix("motion 710 645", 5s, mark)) << ::testing::PrintToString(second->lines());
}

struct Press {
  const char* name;
  std::vector<std::pair<std::uint32_t, bool>> buttons;
  std::vector<std::string> expected;  // in this order, others between them allowed
};

// Waits for each of `expected` in order after `mark`.
void expect_in_order(Observer& observer, std::size_t mark, const std::vector<std::string>& expected) {
  std::size_t at = mark;
  for (const std::string& line : expected) {
    std::size_t found = 0;
    ASSERT_TRUE(observer.wait_for([&](const std::string& l) { return l == line; }, 5s, at, &found))
        << "missing: " << line << "\n"
        << ::testing::PrintToString(observer.lines());
    at = found + 1;
  }
}

TEST_F(KwinInputTest, Buttons) {
  const Press cases[] = {
      {"left click", {{BTN_LEFT, true}, {BTN_LEFT, false}}, {"button press 1 1", "button release 1 1"}},
      {"right click", {{BTN_RIGHT, true}, {BTN_RIGHT, false}}, {"button press 3 1", "button release 3 1"}},
      {"double click",
       {{BTN_LEFT, true}, {BTN_LEFT, false}, {BTN_LEFT, true}, {BTN_LEFT, false}},
       {"button press 1 1", "button release 1 1", "button press 1 1", "button press 1 2"}},
  };
  auto observer = observe(0);
  place(*observer, {200, 200}, {0, 0});
  for (const Press& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = observer->mark();
    for (const auto& [code, down] : c.buttons) input_->button(code, down);
    input_->flush();
    expect_in_order(*observer, mark, c.expected);
    // Clicks apart from each other are not taken for a double click.
    std::this_thread::sleep_for(600ms);
  }
}

// Wayland's scroll direction is GTK's: positive is down and right.
TEST_F(KwinInputTest, ScrollOnBothAxes) {
  auto observer = observe(0);
  place(*observer, {400, 400}, {0, 0});
  const std::size_t mark = observer->mark();
  input_->scroll(0, 15, 0, 1);
  input_->scroll(-20, 0, -1, 0);
  input_->flush();
  expect_in_order(*observer, mark, {"scroll smooth 0.00 1.50", "scroll smooth -2.00 0.00"});
}

struct Keys {
  const char* name;
  std::vector<std::pair<std::uint32_t, bool>> keys;
  std::vector<std::string> expected;
};

TEST_F(KwinInputTest, KeysAndModifiers) {
  const Keys cases[] = {
      {"Return", {{KEY_ENTER, true}, {KEY_ENTER, false}}, {"key press Return 36", "key release Return 36"}},
      {"arrows",
       {{KEY_LEFT, true}, {KEY_LEFT, false}, {KEY_UP, true}, {KEY_UP, false}},
       {"key press Left 113", "key press Up 111"}},
      {"a media key", {{KEY_PLAYPAUSE, true}, {KEY_PLAYPAUSE, false}}, {"key press AudioPlay 172"}},
      // Last: Control+Tab moves the focus out of the text entry.
      {"Control+Tab",
       {{KEY_LEFTCTRL, true}, {KEY_TAB, true}, {KEY_TAB, false}, {KEY_LEFTCTRL, false}},
       {"key press Control_L 37", "key press Tab 23", "key release Control_L 37"}},
  };
  auto observer = observe(0);
  for (const Keys& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = observer->mark();
    for (const auto& [code, down] : c.keys) input_->key(code, down);
    input_->flush();
    expect_in_order(*observer, mark, c.expected);
  }
}

std::u32string mixed_text() {
  const std::u32string pieces[] = {U"Çağrı şöyle dedi: ", U"中文输入法测试", U" ıİğĞüÜşŞöÖçÇ ", U"日本語のテキスト",
                                   U" 123 €"};
  std::u32string text;
  for (std::size_t i = 0; text.size() < 200; ++i) text += pieces[i % std::size(pieces)];
  text.resize(200);
  return text;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
      out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
              char(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

std::string env_prefix(const std::map<std::string, std::string>& env) {
  std::string prefix = "env";
  for (const auto& [name, value] : env) prefix += " " + name + "='" + value + "'";
  return prefix + " ";
}

std::string switch_layout(const std::string& env, int index) {
  return run(env +
             "gdbus call --session --dest org.kde.keyboard --object-path /Layouts --method "
             "org.kde.KeyboardLayouts.setLayout " +
             std::to_string(index));
}

// With the second layout (Turkish Q) in use, ş, ğ, ü go by their keys, € by AltGr+E, and 中 and the
// other CJK characters through the clipboard, which holds the user's text again afterwards.
TEST_F(KwinInputTest, TypesTextInAndOutsideTheLayoutAndGivesTheClipboardBack) {
  auto observer = observe(0);
  const std::string env = env_prefix(with_base_env(world_->client_env()));
  ASSERT_EQ(switch_layout(env, 1), "(true,)\n");
  run(env + "wl-copy 'what the user copied'");
  ASSERT_EQ(run(env + "wl-paste -n"), "what the user copied");

  input_->type_text(U"şğü€中");
  input_->flush();
  EXPECT_TRUE(observer->wait_for_prefix("text şğü€中", 10s)) << ::testing::PrintToString(observer->lines());
  EXPECT_TRUE(observer->wait_for_prefix("key press scedilla", 1s));
  EXPECT_TRUE(observer->wait_for_prefix("key press EuroSign", 1s));

  const std::u32string text = mixed_text();
  input_->type_text(text);
  input_->key(KEY_ENTER, true);
  input_->key(KEY_ENTER, false);
  input_->flush();
  const std::string expected = "text şğü€中" + utf8(text);
  std::size_t typed = 0;
  EXPECT_TRUE(observer->wait_for([&](const std::string& l) { return l == expected; }, 20s, 0, &typed))
      << ::testing::PrintToString(observer->lines());
  // The key typed after the text arrives after it.
  EXPECT_TRUE(observer->wait_for_prefix("key press Return", 5s, typed));
  EXPECT_TRUE(eventually([&] { return run(env + "wl-paste -n") == "what the user copied"; }, 5s));
}

// On the US layout ş has no key: it is pasted, and a clipboard that was empty is empty again.
TEST_F(KwinInputTest, AnEmptyClipboardStaysEmpty) {
  auto observer = observe(0);
  const std::string env = env_prefix(with_base_env(world_->client_env()));
  ASSERT_EQ(switch_layout(env, 0), "(true,)\n");
  run(env + "wl-copy --clear");
  input_->type_text(U"aş");
  input_->flush();
  EXPECT_TRUE(observer->wait_for_prefix("text aş", 10s)) << ::testing::PrintToString(observer->lines());
  EXPECT_FALSE(observer->wait_for_prefix("key press scedilla", 0ms));
  EXPECT_TRUE(eventually([&] { return run(env + "wl-paste -n 2>/dev/null").empty(); }, 5s));
}

// Whatever the clipboard held, in whatever type, comes back byte for byte: here bytes that are no
// text at all, of a type of their own.
TEST_F(KwinInputTest, ClipboardContentOfAnyTypeComesBackWhole) {
  auto observer = observe(0);
  const std::string env = env_prefix(with_base_env(world_->client_env()));
  const auto blob = world_->root() / "blob";
  {
    std::ofstream out(blob, std::ios::binary);
    for (unsigned i = 0; i < 300000; ++i) out.put(char((i * 7919u) % 256u));
  }
  run(env + "wl-copy --type application/x-halvo-test < " + blob.string());
  const std::string before = run(env + "wl-paste -t application/x-halvo-test | sha256sum");
  input_->type_text(U"中");
  input_->flush();
  EXPECT_TRUE(observer->wait_for_prefix("text 中", 10s)) << ::testing::PrintToString(observer->lines());
  // The text is in the entry a moment before the clipboard is given back.
  const std::string types = env + "wl-paste --list-types";
  EXPECT_TRUE(eventually([&] { return run(types) == "application/x-halvo-test\n"; }, 5s)) << run(types);
  EXPECT_EQ(run(env + "wl-paste -t application/x-halvo-test | sha256sum"), before);
  EXPECT_EQ(run("sha256sum < " + blob.string()), before);
}

TEST_F(KwinInputTest, SwitchesDesktopsThroughKwin) {
  const std::string env = env_prefix(with_base_env(world_->client_env()));
  const std::string current =
      env + "gdbus call --session --dest org.kde.KWin --object-path /KWin --method org.kde.KWin.currentDesktop";
  ASSERT_EQ(run(current), "(1,)\n");
  input_->switch_desktop(1);
  EXPECT_TRUE(eventually([&] { return run(current) == "(2,)\n"; }, 5s)) << run(current);
  input_->switch_desktop(-1);
  EXPECT_TRUE(eventually([&] { return run(current) == "(1,)\n"; }, 5s)) << run(current);
}

// KWin going away leaves a backend that drops what it is given and closes without hanging, even
// with a paste waiting on the connection's thread.
TEST(KwinGoneTest, TheBackendOutlivesKwin) {
  KwinWorld world;
  ASSERT_TRUE(world.failure().empty()) << world.failure();
  world.enter();
  std::string missing;
  auto input = input::wayland::open_kwin(missing);
  ASSERT_NE(input, nullptr) << missing;
  world.stop_kwin();
  input->motion_relative(1, 1);
  input->type_text(U"a中b");
  input->key(KEY_A, true);
  input->key(KEY_A, false);
  input->flush();
  input.reset();
}

}  // namespace
}  // namespace halvo::testing
