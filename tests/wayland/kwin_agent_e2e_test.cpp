// A paired phone driving the built `halvo` program on a headless kwin_wayland: the agent picks the
// KWin backend (fake input, after writing the desktop entry KWin asks for) and a native GTK client
// records what arrives. KWin joins the test's keyring session bus, where the agent finds KWin's
// desktops and keyboard layouts, and reads desktop entries from the agent's data folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <memory>
#include <optional>
#include <string>

#include "wayland/kwin_world.h"
#include "wayland/wayland_agent_test.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using testing::Observer;

constexpr auto kSeen = 5s;

std::string run(const std::map<std::string, std::string>& env, const std::string& command) {
  std::string line = "env";
  for (const auto& [name, value] : env) line += " " + name + "='" + value + "'";
  std::string out;
  if (FILE* pipe = popen((line + " " + command).c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

class KwinAgent : public testing::WaylandAgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (IsSkipped()) return;
    write_paired_phone();
    world = std::make_unique<testing::KwinWorld>(testing::KwinWorldOptions{agent.root() / "xdg", false});
    ASSERT_TRUE(world->failure().empty()) << world->failure();
    env = testing::with_base_env(world->client_env());
  }

  // The agent on KWin's display, with its own XDG_RUNTIME_DIR, as on a Plasma desktop with Xwayland.
  void start_agent() { start_agent_with(wayland_options(world->socket_path())); }

  std::unique_ptr<Observer> observer(int monitor) {
    auto seen =
        std::make_unique<Observer>(std::vector<std::string>{HALVO_WAYLAND_OBSERVER, std::to_string(monitor)}, env);
    EXPECT_TRUE(seen->wait_for_prefix("ready", 20s)) << world->log();
    return seen;
  }

  void expect_line(Observer& seen, const std::string& line, std::size_t* from) override {
    std::size_t at = 0;
    ASSERT_TRUE(seen.wait_for_prefix(line, kSeen, *from, &at)) << "no \"" << line << "\" in:\n"
                                                               << seen.text_from(*from);
    *from = at + 1;
  }

  std::unique_ptr<testing::KwinWorld> world;
  std::map<std::string, std::string> env;
};

// Two 1920x1080 outputs side by side; the client reports positions within its own monitor.
TEST_F(KwinAgent, ThePointerLandsOnBothMonitors) {
  auto left = observer(0);
  auto right = observer(1);
  ASSERT_TRUE(right->wait_for_prefix("monitor 1920 0 1920 1080", 1s)) << right->text_from(0);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  EXPECT_NE(agent.log_text().find("backend=KDE Plasma (KWin fake input)"), std::string::npos) << agent.log_text();
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  EXPECT_TRUE(capabilities.accessibility_granted());
  phone::Messages& m = phone->messages();
  std::size_t l = left->mark(), r = right->mark();
  // The first move after connecting, absolute.
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *left, "motion 960 540", &l));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(100, -40), *left, "motion 1060 500", &l));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(400, 0), *left, "motion 1460 500", &l));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(400, 0), *left, "motion 1860 500", &l));
  // Crossing onto another client's surface is an enter event at the new position.
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(400, 0), *right, "enter 340 500", &r));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.move(400, 100), *right, "motion 740 600", &r));
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(1.0f, 1.0f), *left, "enter 1919 1079", &l));
}

TEST_F(KwinAgent, ButtonsAndScrollingReachTheClient) {
  auto seen = observer(0);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  phone::Messages& m = phone->messages();
  std::size_t at = seen->mark();
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *seen, "motion 960 540", &at));
  ASSERT_NO_FATAL_FAILURE(
      expect_steps(*phone, *seen,
                   {
                       {"left click", m.click(phone::Button::left), {"button press 1 1", "button release 1"}},
                       {"double click (first)", m.click(phone::Button::left), {"button press 1 1"}},
                       {"double click (second)", m.click(phone::Button::left), {"button press 1 2"}},
                       // Fake input has pixel scrolling only.
                       {"down", m.scroll(0, 72), {"scroll smooth 0.00"}},
                       {"right", m.scroll(72, 0), {"scroll smooth"}},
                       // Last: a right click opens the text entry's menu, which takes the pointer.
                       {"right click", m.click(phone::Button::right), {"button press 3 1", "button release 3"}},
                   },
                   &at));
}

TEST_F(KwinAgent, KeysTextAndMediaReachTheClientAndTheClipboardComesBack) {
  auto seen = observer(0);
  ASSERT_NO_FATAL_FAILURE(start_agent());
  // The user works in the second layout (Turkish Q) and has copied something.
  ASSERT_EQ(run(env,
                "gdbus call --session --dest org.kde.keyboard --object-path /Layouts --method "
                "org.kde.KeyboardLayouts.setLayout 1"),
            "(true,)\n");
  run(env, "wl-copy 'what the user copied'");
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  phone::Messages& m = phone->messages();
  std::size_t at = seen->mark();
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.position(0.5f, 0.5f), *seen, "motion", &at));
  v1::InputFrame media;
  media.add_media()->set_action(1);
  ASSERT_NO_FATAL_FAILURE(
      expect_steps(*phone, *seen,
                   {
                       {"Return", m.key(phone::Key::enter), {"key press Return", "key release Return"}},
                       {"left", m.key(phone::Key::left), {"key press Left"}},
                       {"up", m.key(phone::Key::up), {"key press Up"}},
                       {"text", m.type("şğü€中"), {"key press scedilla", "text şğü€中"}},
                       {"media", m.frame(media), {"key press AudioPlay", "key release AudioPlay"}},
                   },
                   &at));
  std::string long_text;
  const char* const pieces[] = {"Çığ ", "düştü ", "中文", "日本語", "ÖŞÜ ", "한국 ", "ğıİ "};
  std::size_t chars = 0;
  for (int i = 0; chars < 200; ++i) {
    for (const char* p = pieces[i % 7]; *p != 0 && chars < 200;) {
      const unsigned char c = static_cast<unsigned char>(*p);
      const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      long_text.append(p, n);
      p += n;
      ++chars;
    }
  }
  auto typed = phone::send_confirmed(*phone, m.type(long_text));
  ASSERT_TRUE(typed) << typed.error().message();
  ASSERT_NO_FATAL_FAILURE(expect_line(*seen, "text şğü€中" + long_text, &at));
  // The text is in the entry a moment before the clipboard is given back.
  EXPECT_TRUE(testing::eventually([&] { return run(env, "wl-paste -n") == "what the user copied"; }, 5s))
      << run(env, "wl-paste -n");
  // Last: Control+Tab takes the focus out of the text entry.
  const phone::Modifier control[] = {phone::Modifier::control};
  ASSERT_NO_FATAL_FAILURE(expect(*phone, m.key(phone::Key::tab, control), *seen, "key press Control_L", &at));
  ASSERT_NO_FATAL_FAILURE(expect_line(*seen, "key press Tab", &at));
}

}  // namespace
}  // namespace halvo::app
