// A paired phone driving the built `halvo` program's real input: the X pointer and keyboard of an
// X server of the test's own (one wide screen split into a 1920x1080 main monitor and a 1280x1024
// monitor to its right), and the output volume of a PulseAudio daemon of the test's own. Each test
// runs in its own keyring session (see CMakeLists.txt).

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_harness.h"
#include "app/test_pulseaudio.h"
#include "core/process.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "halvo-phone/messages.h"
#include "input/x11_test_display.h"
#include "support/agent_test.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using testing::Child;

// PulseAudio keeps a level in steps of 1/65536 of full volume: 0.3 reads back as 0.3000031.
constexpr float kVolumeStep = 1.0f / 65536.0f;
// How late a pong or an answer may come while the agent waits for a hung sound server: what a user
// sees as at once. A call into the server is given half a second.
constexpr auto kAnswerLimit = 200ms;

class AgentInput : public testing::AgentTest {
 protected:
  void SetUp() override {
    // The settings written: pointer sensitivity 1 without acceleration, so phone units are pixels.
    AgentTest::SetUp();
    if (IsSkipped()) return;
    write_paired_phone();
    x_server = std::make_unique<testing::TestXServer>(testing::kTwoMonitorScreen);
    ASSERT_TRUE(x_server->started()) << "Xvfb did not start";
    ASSERT_TRUE(testing::split_into_two_monitors(x_server->display_name()));
  }

  // The agent on the test's X server, with `env` added to its environment, serving once it has
  // logged its start.
  void start_agent(const std::map<std::string, std::optional<std::string>>& env = {}) {
    testing::ChildOptions options = agent.options({}, x_server->display_name());
    for (const auto& [name, value] : env) options.env[name] = value;
    start_agent_with(options);
  }

  std::unique_ptr<testing::TestXServer> x_server;
};

TEST_F(AgentInput, ThePointerLandsWhereThePhoneMovesIt) {
  ASSERT_NO_FATAL_FAILURE(start_agent());
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  EXPECT_TRUE(capabilities.accessibility_granted());
  testing::XProbe probe(x_server->display_name());
  ASSERT_TRUE(probe.connected());

  phone::Messages& m = phone->messages();
  struct Step {
    const char* name;
    v1::Envelope message;
    int x, y;
  };
  // One frame moves at most 400 pixels per axis, so the way to the right monitor takes a few.
  const Step steps[] = {
      {"absolute, the middle of the main monitor", m.position(0.5f, 0.5f), 960, 540},
      {"relative", m.move(100, -40), 1060, 500},
      {"relative", m.move(400, 0), 1460, 500},
      {"relative", m.move(400, 0), 1860, 500},
      {"relative, onto the right monitor", m.move(400, 0), 2260, 500},
      {"relative, down the right monitor", m.move(400, 400), 2660, 900},
      {"relative, stopped at the right monitor's bottom", m.move(0, 400), 2660, 1023},
      {"absolute, the main monitor's last pixel", m.position(1.0f, 1.0f), 1919, 1079},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto handled = phone::send_confirmed(*phone, step.message);
    ASSERT_TRUE(handled) << handled.error().message();
    // The agent has handed the motion to the X server; the server may not have applied it yet.
    testing::XProbe::Pointer at;
    testing::eventually(
        [&] {
          at = probe.pointer();
          return at.x == step.x && at.y == step.y;
        },
        2s);
    EXPECT_EQ(at.x, step.x);
    EXPECT_EQ(at.y, step.y);
  }
}

// The monitors change while the phone is connected: the main monitor shrinks to 1280x1024 and the
// other one, now 1920x1080, moves to its right. The agent follows without a reconnection.
TEST_F(AgentInput, ThePointerFollowsAChangedMonitorLayout) {
  ASSERT_NO_FATAL_FAILURE(start_agent());
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  testing::XProbe probe(x_server->display_name());
  ASSERT_TRUE(probe.connected());
  phone::Messages& m = phone->messages();
  ASSERT_TRUE(phone::send_confirmed(*phone, m.position(1.0f, 1.0f)));
  testing::eventually([&] { return probe.pointer().x == 1919 && probe.pointer().y == 1079; }, 2s);
  ASSERT_EQ(probe.pointer().x, 1919);

  const std::string& display = x_server->display_name();
  // A monitor holding an output cannot be redefined in place: both go before the new ones come.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"xrandr", "-d", display, "--delmonitor", "L"},
           {"xrandr", "-d", display, "--delmonitor", "R"},
           {"xrandr", "-d", display, "--setmonitor", "L", "1280/338x1024/271+0+0", "screen"},
           {"xrandr", "-d", display, "--setmonitor", "R", "1920/508x1080/286+1280+0", "none"}}) {
    ASSERT_TRUE(core::run_program(args, core::RunOptions{.limit = 10s}).succeeded());
  }
  // The agent may take a moment to learn of the change; an absolute position can be sent again.
  testing::XProbe::Pointer at;
  testing::eventually(
      [&] {
        static_cast<void>(phone::send_confirmed(*phone, m.position(1.0f, 1.0f)));
        at = probe.pointer();
        return at.x == 1279 && at.y == 1023;
      },
      5s);
  EXPECT_EQ(at.x, 1279);
  EXPECT_EQ(at.y, 1023);

  struct Step {
    const char* name;
    v1::Envelope message;
    int x, y;
  };
  const Step steps[] = {
      {"relative, onto the right monitor", m.move(400, 0), 1679, 1023},
      {"relative, up the right monitor", m.move(0, -400), 1679, 623},
      {"relative, past the right monitor's former bottom", m.move(0, 500), 1679, 1023},
      {"relative, stopped at the right monitor's new bottom", m.move(0, 400), 1679, 1079},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto handled = phone::send_confirmed(*phone, step.message);
    ASSERT_TRUE(handled) << handled.error().message();
    testing::eventually(
        [&] {
          at = probe.pointer();
          return at.x == step.x && at.y == step.y;
        },
        2s);
    EXPECT_EQ(at.x, step.x);
    EXPECT_EQ(at.y, step.y);
  }
}

TEST_F(AgentInput, TypedTurkishLettersReachTheFocusedWindow) {
  testing::EventRecorder window(x_server->display_name());
  ASSERT_TRUE(window.ready());
  ASSERT_NO_FATAL_FAILURE(start_agent());
  auto phone = authenticated();
  ASSERT_TRUE(phone);

  ASSERT_TRUE(phone::send_confirmed(*phone, phone->messages().position(0.05f, 0.05f)));  // over the window
  auto typed = phone::send_confirmed(*phone, phone->messages().type("şğü"));
  ASSERT_TRUE(typed) << typed.error().message();
  EXPECT_EQ(window.wait_for_keys(3).size(), 3u);
  EXPECT_EQ(window.text(), "şğü");
}

TEST_F(AgentInput, TheVolumeSetFromThePhoneIsTheSystemVolume) {
  testing::TestPulseAudio pulse(agent.root() / "pulse");
  ASSERT_TRUE(pulse.started()) << "the PulseAudio daemon did not start";
  ASSERT_TRUE(pulse.pactl({"set-sink-volume", "halvo_null", "80%"}));
  ASSERT_NO_FATAL_FAILURE(start_agent(pulse.client_env()));
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  EXPECT_TRUE(capabilities.volume_level());

  auto set = phone::volume(*phone, 0.3f);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_NEAR(*set, 0.3f, kVolumeStep);
  const std::optional<std::string> shown = pulse.pactl({"get-sink-volume", "halvo_null"});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("/  30% /"), std::string::npos) << *shown;

  auto queried = phone::volume(*phone, std::nullopt);
  ASSERT_TRUE(queried) << queried.error().message();
  EXPECT_NEAR(*queried, 0.3f, kVolumeStep);
}

// A sound server that stops answering (SIGSTOP) costs the phone its volume answers, never a late pong
// or a late Capabilities: the agent waits for the server off the connections' way.
TEST_F(AgentInput, AFrozenSoundServerDelaysNoPongAndNoCapabilities) {
  testing::TestPulseAudio pulse(agent.root() / "pulse");
  ASSERT_TRUE(pulse.started()) << "the PulseAudio daemon did not start";
  ASSERT_NO_FATAL_FAILURE(start_agent(pulse.client_env()));
  auto phone = authenticated();
  ASSERT_TRUE(phone);
  EXPECT_TRUE(capabilities.volume_level());

  ASSERT_TRUE(pulse.freeze());
  const std::optional<float> asked[] = {std::nullopt, 0.2f, 0.4f};
  for (const std::optional<float>& level : asked) {
    SCOPED_TRACE(level ? "set" : "query");
    ASSERT_TRUE(phone->send(phone->messages().volume(level)));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone->round_trip(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAnswerLimit);
  }
  // The same phone taking over while the server is still stopped.
  const auto start = std::chrono::steady_clock::now();
  auto again = authenticated();
  ASSERT_TRUE(again);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kAnswerLimit);

  // Once the server answers again, so does the agent.
  ASSERT_TRUE(pulse.thaw());
  auto level = phone::volume(*again, 0.3f, 10s);
  ASSERT_TRUE(level) << level.error().message();
  EXPECT_NEAR(*level, 0.3f, kVolumeStep);
}

}  // namespace
}  // namespace halvo::app
