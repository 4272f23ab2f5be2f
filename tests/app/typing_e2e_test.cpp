// A long text typed by a paired phone into an X client through the built `halvo` program, on an X
// server of the test's own. Such a text waits for spare keycodes for seconds; meanwhile the agent must
// serve everything else as if nothing were typing: the typing phone's heartbeats, other phones'
// handshakes, a takeover and a quit. Each test runs in its own keyring session (see CMakeLists.txt).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "halvo-phone/messages.h"
#include "input/x11_test_display.h"
#include "support/agent_test.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Child;

const phone::Phone kPhone{"phone-a", "Phone A"};
constexpr const char* kToken = "token-of-phone-a";
const phone::Phone kOther{"phone-b", "Phone B"};
constexpr const char* kOtherToken = "token-of-phone-b";

// 2,000 distinct CJK ideographs: none is on the layout, so each needs a spare keycode of its own, far
// more than there are; the text waits for spares about a hundred times (seconds in all).
constexpr std::size_t kCharacters = 2000;
// The deadlines a user or a phone sees while such a text types.
constexpr auto kAnswerLimit = 200ms;
constexpr auto kQuitLimit = 500ms;
constexpr auto kHeartbeatGapLimit = 2500ms;

std::string long_text() {
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + kCharacters; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class LongText : public testing::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (IsSkipped()) return;
    agent.write_paired({{kPhone.client_id, kPhone.name, kToken}, {kOther.client_id, kOther.name, kOtherToken}});
    x_server = std::make_unique<testing::TestXServer>(testing::kTwoMonitorScreen);
    ASSERT_TRUE(x_server->started()) << "Xvfb did not start";
    window = std::make_unique<testing::EventRecorder>(x_server->display_name());
    ASSERT_TRUE(window->ready());
    start_agent_with(agent.options({}, x_server->display_name()));
  }

  // The phone over the recording window, then the long text, sent without waiting for it; returns
  // once the first characters have arrived, so that the rest is typing now.
  void start_typing(phone::Client& typing) {
    ASSERT_TRUE(phone::send_confirmed(typing, typing.messages().position(0.05f, 0.05f)));
    ASSERT_TRUE(typing.send(typing.messages().type(long_text())));
    ASSERT_GE(window->wait_for_keys(1, 10s).size(), 1u) << "nothing was typed";
  }

  std::unique_ptr<testing::TestXServer> x_server;
  std::unique_ptr<testing::EventRecorder> window;
};

// While the text types, other phones' connections complete their handshakes at once, wherever the
// agent places them, and the typing phone hears the agent's heartbeat as usual. A key sent after the
// text comes after all of it.
TEST_F(LongText, TypesInFullAndInOrderWhileTheAgentServesEveryoneElse) {
  auto typing = authenticated(kPhone, kToken);
  ASSERT_TRUE(typing);
  ASSERT_NO_FATAL_FAILURE(start_typing(*typing));
  ASSERT_TRUE(typing->send(typing->messages().type("!")));

  // More connections than the agent has workers, so that some land on the typing phone's.
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    const Clock::time_point start = Clock::now();
    auto other = phone::connect("127.0.0.1", agent.port());
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_LT(since(start), kAnswerLimit);
    other->close(100ms);
  }

  // The heartbeats until the whole text has arrived.
  std::vector<Clock::time_point> beats{Clock::now()};
  const std::size_t expected = kCharacters + 1;
  const Clock::time_point give_up = Clock::now() + 60s;
  while (window->wait_for_keys(expected, 0ms).size() < expected && Clock::now() < give_up) {
    auto message = typing->receive(3s, phone::Heartbeats::keep);
    ASSERT_TRUE(message) << message.error().full_text();
    if (message->has_heartbeat()) beats.push_back(Clock::now());
  }
  for (std::size_t i = 1; i < beats.size(); ++i) {
    EXPECT_LT(beats[i] - beats[i - 1], kHeartbeatGapLimit) << "before heartbeat " << i;
  }
  EXPECT_GE(beats.size(), 3u) << "the text types for seconds";
  ASSERT_EQ(window->wait_for_keys(expected, 0ms).size(), expected);
  EXPECT_EQ(window->text(), long_text() + "!");
}

// The same phone connecting again takes over at once, and the rest of the text is dropped.
TEST_F(LongText, ATakeoverGetsItsCapabilitiesAtOnceAndEndsTheText) {
  auto typing = authenticated(kPhone, kToken);
  ASSERT_TRUE(typing);
  ASSERT_NO_FATAL_FAILURE(start_typing(*typing));

  auto again = phone::connect("127.0.0.1", agent.port());
  ASSERT_TRUE(again) << again.error().message();
  const Clock::time_point asked = Clock::now();
  auto capabilities = phone::hello(*again, kPhone, kToken);
  ASSERT_TRUE(capabilities) << capabilities.error().message();
  EXPECT_LT(since(asked), kAnswerLimit);

  auto ended = phone::await_reply(*typing, {v1::Envelope::kSessionEnd}, 2s);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->session_end().reason(), "session-replaced");
  // Nothing more is typed once the replaced session has been told.
  const std::size_t typed = window->wait_for_keys(kCharacters, 500ms).size();
  EXPECT_LT(typed, kCharacters);
  EXPECT_EQ(window->wait_for_keys(kCharacters, 1s).size(), typed);
  EXPECT_EQ(long_text().rfind(window->text(), 0), 0u) << "what was typed is the start of the text";
  // The new session's input goes through.
  window->clear();
  ASSERT_TRUE(phone::send_confirmed(*again, again->messages().type("ok")));
  EXPECT_EQ(window->wait_for_keys(2).size(), 2u);
  EXPECT_EQ(window->text(), "ok");
}

TEST_F(LongText, AQuitEndsTheAgentWithinItsBudget) {
  auto typing = authenticated(kPhone, kToken);
  ASSERT_TRUE(typing);
  ASSERT_NO_FATAL_FAILURE(start_typing(*typing));

  const Clock::time_point asked = Clock::now();
  child->signal(SIGTERM);
  const std::optional<int> status = child->wait(testing::kExitLimit);
  EXPECT_LT(since(asked), kQuitLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << child->err();
  auto ended = phone::await_reply(*typing, {v1::Envelope::kSessionEnd}, 2s);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->session_end().reason(), "connections-disabled");
}

}  // namespace
}  // namespace halvo::app
