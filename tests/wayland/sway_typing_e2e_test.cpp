// A long text typed by a paired phone into a native client on a headless sway, through the built
// `halvo` program: the wlroots backend types under the input lock, so the sink hands such a text over
// in parts, and between them the agent serves everything else as if nothing were typing: other
// phones' handshakes and a takeover. The text still arrives whole and in order.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/agent_harness.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "halvo-phone/messages.h"
#include "wayland/sway_session.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Observer;

const phone::Phone kPhone{"phone-a", "Phone A"};
constexpr const char* kToken = "token-of-phone-a";

// 2,000 distinct CJK ideographs: several of the backend's text keymaps, and many parts.
constexpr std::size_t kCharacters = 2000;
// The deadline a phone sees for its handshake while such a text types.
constexpr auto kAnswerLimit = 200ms;

std::string text_of(char32_t first, std::size_t count) {
  std::string text;
  for (char32_t c = first; c < first + count; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

std::string long_text() { return text_of(0x4E00, kCharacters); }

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// What the client's entry holds, as it last reported it.
std::string entry_text(const Observer& seen) {
  const std::vector<std::string> lines = seen.lines();
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->rfind("text ", 0) == 0) return line->substr(5);
  }
  return {};
}

class SwayLongText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inside_test_keyring()) GTEST_SKIP() << "needs scripts/services/keyring";
    agent.write_settings();
    agent.write_paired({{kPhone.client_id, kPhone.name, kToken}});
    sway = std::make_unique<testing::SwaySession>();
    ASSERT_TRUE(sway->ready()) << sway->log();
    seen = sway->observe(0);
    ASSERT_TRUE(seen->wait_for_prefix("ready", 15s)) << sway->log();
    testing::ChildOptions options = agent.options({});
    options.env["WAYLAND_DISPLAY"] = sway->wayland_socket();
    options.env["XDG_SESSION_TYPE"] = "wayland";
    options.env["SWAYSOCK"] = sway->sway_socket();
    options.env["XKB_DEFAULT_LAYOUT"] = "tr";
    child = agent.start_with(options);
    ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  }

  void TearDown() override {
    if (child && child->running()) {
      child->signal(SIGTERM);
      (void)child->wait(testing::kExitLimit);
    }
  }

  std::optional<phone::Client> authenticated() {
    auto client = phone::connect("127.0.0.1", agent.port());
    if (!client) {
      ADD_FAILURE() << client.error().message();
      return std::nullopt;
    }
    auto capabilities = phone::hello(*client, kPhone, kToken);
    if (!capabilities) {
      ADD_FAILURE() << capabilities.error().message();
      return std::nullopt;
    }
    return std::move(*client);
  }

  // The pointer over the client, then the long text, sent without waiting for it; returns once the
  // first characters have arrived, so that the rest is typing now.
  void start_typing(phone::Client& typing) {
    ASSERT_TRUE(phone::send_confirmed(typing, typing.messages().position(0.5f, 0.5f)));
    ASSERT_TRUE(typing.send(typing.messages().type(long_text())));
    ASSERT_TRUE(seen->wait_for_prefix("text " + text_of(0x4E00, 1), 10s)) << "nothing was typed";
  }

  testing::TestAgent agent;
  std::unique_ptr<testing::SwaySession> sway;
  std::unique_ptr<Observer> seen;
  std::unique_ptr<testing::Child> child;
};

// While the text types, other phones' connections complete their handshakes at once, wherever the
// agent places them. A text sent after the long one comes after all of it.
TEST_F(SwayLongText, TypesInFullAndInOrderWhileTheAgentServesEveryoneElse) {
  auto typing = authenticated();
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
  EXPECT_LT(entry_text(*seen).size(), long_text().size())
      << "the text had arrived before the connections were made: the test proves nothing";

  ASSERT_TRUE(seen->wait_for_prefix("text " + long_text() + "!", 60s))
      << "the entry holds " << entry_text(*seen).size() << " bytes of " << long_text().size() + 1;
}

// The same phone connecting again takes over at once, and the rest of the text is dropped.
TEST_F(SwayLongText, ATakeoverGetsItsCapabilitiesAtOnceAndEndsTheText) {
  auto typing = authenticated();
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
  // Nothing more is typed once the replaced session has been told: the new session's text follows
  // what the old one typed, which is the start of its text.
  ASSERT_TRUE(phone::send_confirmed(*again, again->messages().type("ok")));
  const auto done =
      seen->wait_for([](const std::string& line) { return line.rfind("text ", 0) == 0 && line.ends_with("ok"); }, 10s);
  ASSERT_TRUE(done) << entry_text(*seen).size();
  const std::string typed = done->substr(5, done->size() - 7);
  EXPECT_LT(typed.size(), long_text().size());
  EXPECT_EQ(long_text().rfind(typed, 0), 0u) << "what was typed is the start of the text";
  EXPECT_EQ(entry_text(*seen), typed + "ok");
}

}  // namespace
}  // namespace halvo::app
