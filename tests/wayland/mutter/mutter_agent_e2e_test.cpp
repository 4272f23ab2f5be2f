// A paired phone driving the built `halvo` program on a headless GNOME compositor (mutter with two
// virtual monitors and PipeWire, on the test keyring's session bus): the agent picks mutter's
// RemoteDesktop backend, and a native GTK window of the test's own records what arrives. Pointer
// positions are read from the window's protocol log (GTK on a headless mutter may hold them back).

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include "halvo-phone/messages.h"
#include "support/agent_test.h"
#include "wayland/mutter/mutter_world.h"
#include "wayland/mutter/test_clipboard.h"
#include "wayland/observer.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using testing::Observer;

constexpr auto kSeen = 10s;

class MutterAgent : public testing::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (IsSkipped()) return;
    world = std::make_unique<testing::MutterWorld>(std::vector<std::string>{"1920x1080", "1280x720"}, true, false);
    ASSERT_TRUE(world->started()) << world->why();
    auto env = world->client_env();
    env["WAYLAND_DEBUG"] = "client";
    seen = std::make_unique<Observer>(std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 0 2>&1",
                                                               HALVO_WAYLAND_OBSERVER},
                                      env);
    ASSERT_TRUE(seen->wait_for_prefix("ready", 15s));
    write_paired_phone();
    testing::ChildOptions options = agent.options({});
    for (const auto& [name, value] : world->client_env()) options.env[name] = value;
    options.env["DISPLAY"] = ":97";
    start_agent_with(options);
  }

  void send(phone::Client& phone, const v1::Envelope& message) {
    auto handled = phone::send_confirmed(phone, message);
    ASSERT_TRUE(handled) << handled.error().message();
  }
  // A line of the window, from `*from` on, holding `part`; moves `*from` past it.
  void expect(const std::string& part, std::size_t* from) {
    std::size_t at = 0;
    ASSERT_TRUE(seen->wait_for([&](const std::string& line) { return line.find(part) != std::string::npos; }, kSeen,
                               *from, &at))
        << "no \"" << part << "\"\n"
        << agent.log_text();
    *from = at + 1;
  }
  static std::string at(int x, int y) {
    return ", " + std::to_string(x) + ".00000000, " + std::to_string(y) + ".00000000)";
  }

  std::unique_ptr<testing::MutterWorld> world;
  std::unique_ptr<Observer> seen;
};

TEST_F(MutterAgent, APairedPhoneDrivesGnome) {
  ASSERT_TRUE(testing::set_clipboard("kullanıcının panosu"));
  ASSERT_TRUE(testing::eventually([] { return testing::read_clipboard() == "kullanıcının panosu"; }, kSeen));
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  EXPECT_TRUE(capabilities.accessibility_granted());
  EXPECT_NE(agent.log_text().find("mutter"), std::string::npos) << agent.log_text();
  phone::Messages& m = phone->messages();
  std::size_t from = seen->mark();
  // The first move after connecting, absolute, arrives as a move; then relative ones.
  send(*phone, m.position(0.5f, 0.5f));
  ASSERT_NO_FATAL_FAILURE(expect(".motion(", &from));
  ASSERT_NO_FATAL_FAILURE(expect(at(960, 540), &from));
  send(*phone, m.move(100, -40));
  ASSERT_NO_FATAL_FAILURE(expect(at(1060, 500), &from));
  send(*phone, m.click(phone::Button::left));
  ASSERT_NO_FATAL_FAILURE(expect("button press 1 1", &from));
  // Text first, while the entry has the focus (Control+Tab moves it on, a right click opens a menu).
  send(*phone, m.type("şğü€中"));
  ASSERT_NO_FATAL_FAILURE(expect("text şğü€中", &from));
  std::string mixed;
  const char* const pieces[] = {"Çalışkan ", "öğrenci ", "東京で", "勉強する ", "ĞÜŞİÖÇ ", "中文字符 "};
  for (int i = 0, count = 0; count < 200; ++i) {
    for (const char* c = pieces[i % 6]; *c != 0 && count < 200;) {
      const unsigned char lead = static_cast<unsigned char>(*c);
      const int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      mixed.append(c, static_cast<std::size_t>(n));
      c += n;
      ++count;
    }
  }
  send(*phone, m.type(mixed));
  ASSERT_NO_FATAL_FAILURE(expect("text şğü€中" + mixed, &from));
  EXPECT_TRUE(testing::eventually([] { return testing::read_clipboard() == "kullanıcının panosu"; }, kSeen));
  send(*phone, m.key(phone::Key::enter));
  ASSERT_NO_FATAL_FAILURE(expect("key press Return", &from));
  const phone::Modifier control[] = {phone::Modifier::control};
  send(*phone, m.key(phone::Key::tab, control));
  ASSERT_NO_FATAL_FAILURE(expect("key press Control_L", &from));
  ASSERT_NO_FATAL_FAILURE(expect("key press Tab", &from));
  v1::InputFrame media;
  media.add_media()->set_action(1);
  send(*phone, m.frame(media));
  ASSERT_NO_FATAL_FAILURE(expect("key press AudioPlay", &from));
  send(*phone, m.scroll(0, 72));
  ASSERT_NO_FATAL_FAILURE(expect("scroll smooth 0.00 -", &from));
  send(*phone, m.click(phone::Button::right));
  ASSERT_NO_FATAL_FAILURE(expect("button press 3 1", &from));
}

}  // namespace
}  // namespace halvo::app
