// The built `halvo` program serving phones over real TLS on 127.0.0.1, with the reference phone as
// the client. Each test has its own keyring session (see CMakeLists.txt), data directory, port and X
// server, which the agent needs before it takes any input.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "support/agent_test.h"

namespace halvo::app {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::kExitLimit;

// An upper bound, not a delay: it limits the wait for a pairing decision and for the end of a
// session.
constexpr auto kReplyLimit = 10s;
constexpr const char* kDeclined = "Pairing was declined on the computer.";
constexpr const char* kLockedOut = "Too many attempts. Please try again in 10 minutes.";

// Fixture for tests against the running program. It owns the display, and the options given to the
// agent carry that display's name, so the display has to be up first.
class HalvoProgramNetwork : public testing::AgentTest {
 protected:
  // The agent with a display of its own, serving once it has logged its start.
  void start_serving() {
    // A fatal assertion here leaves only this method, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    display = std::make_unique<testing::VirtualDisplay>(agent.root() / "xvfb");
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    start_agent_with(agent.options({}, display->name()));
  }

  phone::Client connect() {
    auto client = phone::connect("127.0.0.1", agent.port());
    if (!client) ADD_FAILURE() << client.error().message();
    return std::move(client.value());
  }

  // Takes the 64 lowercase hex digits out of the logged start line. Without a match the result is
  // empty, which the caller catches by checking for a length of 64.
  std::string logged_fingerprint() const {
    std::smatch match;
    const std::string log = agent.log_text();
    std::regex_search(log, match, std::regex(" halvo başladı .*fingerprint=([0-9a-f]{64})"));
    return match.size() > 1 ? match[1].str() : std::string();
  }

  std::unique_ptr<testing::VirtualDisplay> display;
};

// What one pairing attempt showed the phone. A declined attempt has both optionals set, since the
// challenge comes before the refusal; an attempt turned away at once has the refusal only.
struct Attempt {
  std::optional<v1::PairChallenge> challenge;
  std::optional<v1::ProtocolError> refusal;
  std::string peer_fingerprint;
};

// Runs one pairing over a connection of its own, handed in by value. The phone id is the same in
// each call, so repeated attempts count as one phone's.
Attempt try_pairing(phone::Client client) {
  Attempt attempt;
  attempt.peer_fingerprint = client.peer_fingerprint();
  phone::PairOptions options;
  // The challenge arrives through this callback while the pairing is still running, so it is kept
  // even when the pairing then fails.
  options.on_challenge = [&](const v1::PairChallenge& c) { attempt.challenge = c; };
  options.decision_wait = kReplyLimit;
  auto paired = phone::pair(client, phone::Phone{"phone-new", "Test phone"}, options);
  if (!paired) attempt.refusal = paired.error().refusal;
  return attempt;
}

TEST_F(HalvoProgramNetwork, PairingWithoutAnInterfaceIsDeclinedAndTheFifthDeclineLocksThePhoneOut) {
  ASSERT_NO_FATAL_FAILURE(start_serving());
  const std::string fingerprint = logged_fingerprint();
  ASSERT_EQ(fingerprint.size(), 64u);

  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i));
    const Attempt attempt = try_pairing(connect());
    ASSERT_TRUE(attempt.challenge);
    // The certificate the phone saw is the one the challenge names, and the agent's own identity.
    EXPECT_EQ(attempt.challenge->fingerprint(), attempt.peer_fingerprint);
    EXPECT_EQ(attempt.peer_fingerprint, fingerprint);
    ASSERT_TRUE(attempt.refusal);
    EXPECT_EQ(attempt.refusal->code(), 5u);
    // Attempts 1 to 4 get the plain refusal. The fifth still receives its challenge, but its
    // refusal already carries the lockout text; the code is 5 in both cases, so only the message
    // tells them apart.
    EXPECT_EQ(attempt.refusal->message(), i < 5 ? kDeclined : kLockedOut);
  }

  const Attempt locked = try_pairing(connect());
  EXPECT_FALSE(locked.challenge) << "a locked-out phone must not reach the prompt";
  ASSERT_TRUE(locked.refusal);
  EXPECT_EQ(locked.refusal->code(), 5u);
  EXPECT_EQ(locked.refusal->message(), kLockedOut);
}

TEST_F(HalvoProgramNetwork, QuittingEndsTheRunningSessionWithConnectionsDisabled) {
  // Written before the agent starts, so that the phone's token is on record when it says hello.
  agent.write_paired({{"phone-a", "Phone A", "token-of-phone-a"}});
  ASSERT_NO_FATAL_FAILURE(start_serving());
  auto phone_a = connect();
  ASSERT_TRUE(phone::hello(phone_a, {"phone-a", "Phone A"}, "token-of-phone-a")) << "hello refused";

  // Sent only after hello has succeeded, so that there is a session for the quit to end. The phone
  // must hear the reason before the process exits with 0.
  child->signal(SIGINT);
  auto end = phone::await_reply(phone_a, {v1::Envelope::kSessionEnd}, kReplyLimit);
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(end->session_end().reason(), "connections-disabled");
  EXPECT_EQ(child->wait(kExitLimit), 0) << child->err();
  EXPECT_EQ(child->err(), "");
}

TEST_F(HalvoProgramNetwork, TheSamePhoneReplacesItsSessionAndAnotherPhoneIsBusy) {
  agent.write_paired({{"phone-a", "Phone A", "token-of-phone-a"}, {"phone-b", "Phone B", "token-of-phone-b"}});
  ASSERT_NO_FATAL_FAILURE(start_serving());

  auto first = connect();
  ASSERT_TRUE(phone::hello(first, {"phone-a", "Phone A"}, "token-of-phone-a"));
  auto second = connect();
  ASSERT_TRUE(phone::hello(second, {"phone-a", "Phone A"}, "token-of-phone-a"));
  // Read from the first connection: the second hello with the same id succeeds, and the older
  // session is the one told to end.
  auto replaced = phone::await_reply(first, {v1::Envelope::kSessionEnd}, kReplyLimit);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(replaced->session_end().reason(), "session-replaced");

  auto other = connect();
  auto refused = phone::hello(other, {"phone-b", "Phone B"}, "token-of-phone-b");
  // The refusal must be a protocol error with code 3; a connection that merely dropped would have
  // no `refusal` and fail the next assertion.
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().refusal) << refused.error().message();
  EXPECT_EQ(refused.error().refusal->code(), 3u);
}

// The port is taken before the agent starts; without a display the failure goes to standard error only.
TEST_F(HalvoProgramNetwork, APortInUseGivesThePortInUseSentence) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The wildcard address takes the port on all IPv4 interfaces, so the agent collides whichever of
  // them it binds.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(agent.port());
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);

  // Started directly, because start_serving waits for a logged start and this run must end with
  // status 1 without logging one.
  child = agent.start({});
  EXPECT_EQ(child->wait(kExitLimit), 1);
  EXPECT_EQ(child->err(), "Halvo\u2019s network port is in use. Close any other copy of Halvo and try again.\n");
  EXPECT_EQ(agent.starts_logged(), 0u);
  ::close(taken);
}

}  // namespace
}  // namespace halvo::app
