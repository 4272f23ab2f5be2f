// The built `halvo` program losing its X server while a phone is connected, as when the desktop
// session ends under it: the agent logs it, tells the phone, ends in order and exits with status 1,
// instead of being ended on the spot by Xlib.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "app/agent_harness.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;

TEST(DisplayLoss, TheAgentEndsInOrderAndTellsThePhone) {
  if (!testing::inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
  testing::TestAgent agent;
  agent.write_settings();
  agent.write_paired({{"phone-x", "Phone X", "token-of-phone-x"}});
  testing::VirtualDisplay display(agent.root() / "xvfb");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  auto child = agent.start({}, display.name());
  ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  auto phone = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(phone) << phone.error().message();
  auto capabilities = phone::hello(*phone, {"phone-x", "Phone X"}, "token-of-phone-x");
  ASSERT_TRUE(capabilities) << capabilities.error().message();
  // Input reaches the X server: the sink holds a live connection to it.
  ASSERT_TRUE(capabilities->warnings().empty());

  // Nothing is sent meanwhile: the loss must be noticed by an idle agent too.
  display.kill();
  // Input has become impossible, which the agent may say first.
  auto ended = phone::await_reply(*phone, {v1::Envelope::kSessionEnd, v1::Envelope::kProtocolError}, 20s);
  if (ended && ended->has_protocol_error()) ended = phone::await_reply(*phone, {v1::Envelope::kSessionEnd}, 20s);
  ASSERT_TRUE(ended) << ended.error().message() << "\n" << agent.log_text() << child->err();
  EXPECT_EQ(ended->session_end().reason(), "connections-disabled");
  EXPECT_EQ(child->wait(testing::kExitLimit), 1) << child->err();
  const std::string log = agent.log_text();
  EXPECT_NE(log.find("ERROR halvo::input::x11: X sunucusu bağlantısı koptu display=" + display.name()),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace halvo::app
