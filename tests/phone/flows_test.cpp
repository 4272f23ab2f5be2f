/*
 * Tests pairing and confirmed sending against an agent that plays back prepared envelopes. In the
 * pairing tests the script is a challenge, then a result or a refusal, then capabilities or a
 * refusal, sent together in answer to the pairing request. The fixture records what the two
 * callbacks were given, so a test can compare how far the flow came with what it returned. That
 * matters where pairing fails after the token has already been handed over.
 */
#include "halvo-phone/flows.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "phone/test_server.h"
#include "protocol/envelope.h"

namespace halvo::phone {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestServer;

// Callers number the envelopes by their place in the exchange: 1 for the challenge, 2 for the
// result or a refusal, 3 for the capabilities.
v1::Envelope agent_envelope(std::uint64_t seq) {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.set_seq(seq);
  return envelope;
}

std::string refusal(std::uint32_t code, const std::string& message) {
  auto envelope = agent_envelope(2);
  envelope.mutable_protocol_error()->set_code(code);
  envelope.mutable_protocol_error()->set_message(message);
  return protocol::encode(envelope);
}

std::string challenge(const std::string& fingerprint) {
  auto envelope = agent_envelope(1);
  envelope.mutable_pair_challenge()->set_code("123456");
  envelope.mutable_pair_challenge()->set_fingerprint(fingerprint);
  envelope.mutable_pair_challenge()->set_valid_for_seconds(60);
  return protocol::encode(envelope);
}

std::string pair_result() {
  auto envelope = agent_envelope(2);
  envelope.mutable_pair_result()->set_success(true);
  envelope.mutable_pair_result()->set_token("token-43");
  envelope.mutable_pair_result()->set_device_name("Desk");
  return protocol::encode(envelope);
}

std::string capabilities() {
  auto envelope = agent_envelope(3);
  envelope.mutable_capabilities()->set_os("macos");
  return protocol::encode(envelope);
}

// An agent that answers a pairing request with `answers`, made once the fingerprint is known.
struct PairingAgent {
  // A function and not a ready list, because the challenge has to name the certificate of a server
  // that does not exist yet when the test is written down.
  std::function<std::vector<std::string>(const std::string& fingerprint)> answers;
  std::string fingerprint;

  Reply operator()(const std::string& incoming) const {
    auto envelope = protocol::decode(incoming);
    // Anything but a pairing request, heartbeats included, gets an empty reply, so the script is
    // not played for them.
    if (!envelope || !envelope->has_pair_request()) return {};
    return Reply{answers(fingerprint), false};
  }
};

class PairFlow : public ::testing::Test {
 protected:
  // Starts an agent whose answers may name its own certificate.
  Outcome<Pairing> run(std::function<std::vector<std::string>(const std::string&)> answers) {
    // The server's handler keeps its own share of the agent, which therefore outlives this
    // function along with `server_`. Sharing also lets the handler see the fingerprint that is set
    // after the server has started.
    auto agent = std::make_shared<PairingAgent>();
    agent->answers = std::move(answers);
    server_ = std::make_unique<TestServer>([agent](const std::string& in) { return (*agent)(in); });
    agent->fingerprint = server_->fingerprint();
    auto client = connect("127.0.0.1", server_->port());
    if (!client) return tl::unexpected(client.error());
    PairOptions options;
    // Both callbacks write to the fixture, so an empty member afterwards means that the flow never
    // got to that step.
    options.on_challenge = [&](const v1::PairChallenge& c) { shown_code_ = c.code(); };
    options.on_result = [&](const v1::PairResult& r) { kept_token_ = r.token(); };
    // A short limit, so that a missing answer fails the test within seconds.
    options.decision_wait = 2s;
    return pair(*client, Phone{"phone-1", "Test"}, options);
  }

  std::unique_ptr<TestServer> server_;
  std::string shown_code_;
  std::string kept_token_;
};

TEST_F(PairFlow, ChallengeResultAndCapabilities) {
  auto paired = run([](const std::string& fp) {
    return std::vector<std::string>{challenge(fp), pair_result(), capabilities()};
  });
  ASSERT_TRUE(paired) << paired.error().message();
  EXPECT_EQ(paired->code, "123456");
  EXPECT_EQ(paired->fingerprint, server_->fingerprint());
  EXPECT_EQ(paired->token, "token-43");
  EXPECT_EQ(paired->capabilities.os(), "macos");
  EXPECT_EQ(shown_code_, "123456");
  EXPECT_EQ(kept_token_, "token-43");
}

TEST_F(PairFlow, DeclineCarriesTheAgentsRefusal) {
  auto paired = run([](const std::string& fp) {
    return std::vector<std::string>{challenge(fp), refusal(5, "Pairing was declined on the computer.")};
  });
  ASSERT_FALSE(paired);
  ASSERT_TRUE(paired.error().refusal);
  EXPECT_EQ(paired.error().refusal->code(), 5u);
  EXPECT_EQ(paired.error().message(), "Pairing was declined on the computer.");
  EXPECT_EQ(shown_code_, "123456");
}

// The result arrives before the refusal, so on_result has already been given the token. As the
// flow then returns an error and no Pairing, the callback is the only way for a caller to keep it.
TEST_F(PairFlow, TokenIsKeptWhenTheClaimIsRefused) {
  auto paired = run([](const std::string& fp) {
    return std::vector<std::string>{challenge(fp), pair_result(), refusal(3, "busy")};
  });
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().refusal->code(), 3u);
  EXPECT_EQ(kept_token_, "token-43");
}

TEST_F(PairFlow, ChallengeNamingAnotherCertificateIsRefused) {
  auto paired = run([](const std::string&) {
    // The script would go on to succeed, so the failure can come only from the 64 times "a", which
    // is not the certificate of this connection.
    return std::vector<std::string>{challenge(std::string(64, 'a')), pair_result(), capabilities()};
  });
  ASSERT_FALSE(paired);
  // No refusal is set because the client itself stopped, not the agent. The user was shown no code
  // and no token was handed over.
  EXPECT_FALSE(paired.error().refusal);
  EXPECT_TRUE(shown_code_.empty());
  EXPECT_TRUE(kept_token_.empty());
}

TEST(SendConfirmed, ReturnsTheRefusalOfTheInput) {
  TestServer server([](const std::string& incoming) {
    auto envelope = protocol::decode(incoming);
    // Only input frames are refused. The volume query at the end gets an empty reply and so tests
    // the silent case on the same connection.
    if (envelope && envelope->has_input_frame()) return Reply{{refusal(2, "Pair before sending controls.")}, false};
    return Reply{};
  });
  auto client = connect("127.0.0.1", server.port());
  ASSERT_TRUE(client);
  auto sent = send_confirmed(*client, client->messages().move(1, 2));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().refusal->code(), 2u);
  // Something the agent accepts silently is confirmed by the round trip alone.
  EXPECT_TRUE(send_confirmed(*client, client->messages().volume(std::nullopt)));
}

}  // namespace
}  // namespace halvo::phone
