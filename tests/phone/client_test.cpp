/*
 * Tests the connection under the pairing flows against a TestServer on this machine, mostly one
 * that echoes what it gets. They follow a connection through its life: the certificate check, the
 * upgrade request with its path and origin, messages and heartbeats side by side, and the ways a
 * receive can end. A failed connect carries how far it came, so the tests read the fingerprint and
 * the HTTP status from the error.
 */
#include "halvo-phone/client.h"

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

std::string upper(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(Client, FingerprintPinRefusesAnotherCertificateAndAcceptsItsOwn) {
  TestServer server(testing::echo);
  ConnectOptions pinned;
  pinned.fingerprint = std::string(64, '0');
  auto refused = connect("127.0.0.1", server.port(), pinned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().peer_fingerprint, server.fingerprint());
  // Status 0 shows that the client gave up over the certificate, before any HTTP answer.
  EXPECT_EQ(refused.error().http_status, 0);

  // Hex case is not part of the identity.
  pinned.fingerprint = upper(server.fingerprint());
  auto accepted = connect("127.0.0.1", server.port(), pinned);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->peer_fingerprint(), server.fingerprint());
}

TEST(Client, RefusedUpgradeShowsStatusAndBody) {
  struct Case {
    const char* path;
    std::optional<std::string> origin;
    bool upgrades;
  };
  // A query after /v1 does no harm, while another path or an origin header, even "null", is
  // refused.
  const Case cases[] = {
      {"/v1", std::nullopt, true},
      {"/v1?x=1", std::nullopt, true},
      {"/v2", std::nullopt, false},
      {"/v1", "null", false},
  };
  TestServer server(testing::echo);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.origin ? " with origin" : ""));
    ConnectOptions options;
    options.path = c.path;
    options.origin = c.origin;
    auto client = connect("127.0.0.1", server.port(), options);
    ASSERT_EQ(client.has_value(), c.upgrades);
    // The checks below read the error, which exists only when the connection failed.
    if (c.upgrades) continue;
    EXPECT_EQ(client.error().http_status, 403);
    EXPECT_EQ(client.error().http_body, "Halvo native control only");
    EXPECT_EQ(client.error().peer_fingerprint, server.fingerprint());
  }
}

TEST(Client, EnvelopesRoundTripBetweenHeartbeats) {
  TestServer server(testing::echo);
  ConnectOptions options;
  options.heartbeat_interval = 20ms;
  auto client = connect("127.0.0.1", server.port(), options);
  ASSERT_TRUE(client) << client.error().message();
  // At one heartbeat every 20 ms this leaves room for about five. The test asks for two, so that a
  // slow machine still passes.
  client->wait(100ms);
  const auto hello = client->messages().hello("phone-1", "Test", "secret");
  ASSERT_TRUE(client->send(hello));

  auto echoed = client->receive(2s);
  ASSERT_TRUE(echoed) << echoed.error().full_text();
  EXPECT_EQ(protocol::encode(*echoed), protocol::encode(hello));
  // Heartbeats went out first, yet the hello has number 1: they carry 0 and use up no sequence
  // numbers.
  EXPECT_EQ(echoed->seq(), 1u);
  EXPECT_GE(client->heartbeats_received(), 2u);

  std::size_t heartbeats = 0;
  for (const auto& bytes : server.received()) {
    auto envelope = protocol::decode(bytes);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->protocol_version(), 1u);
    if (!envelope->has_heartbeat()) continue;
    ++heartbeats;
    EXPECT_EQ(envelope->seq(), 0u);
    EXPECT_GT(envelope->heartbeat().unix_ms(), 0u);
  }
  EXPECT_GE(heartbeats, 2u);
}

TEST(Client, RoundTripWaitsForItsOwnPong) {
  TestServer server(testing::echo);
  auto client = connect("127.0.0.1", server.port());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send_text("ignored"));
  ASSERT_TRUE(client->ping("first"));
  ASSERT_TRUE(client->round_trip(2s));
  // At least two pongs are due, one for "first" and one for the ping of round_trip itself.
  ASSERT_GE(client->pongs().size(), 2u);
  EXPECT_EQ(client->pongs().front(), "first");
  // A WebSocket control frame holds at most 125 bytes, so 126 is the smallest payload to be
  // refused.
  EXPECT_FALSE(client->ping(std::string(126, 'x')));
}

TEST(Client, MessagesBeforeTheAgentDropsTheConnectionAreStillReceived) {
  v1::Envelope refusal;
  refusal.set_protocol_version(1);
  refusal.mutable_protocol_error()->set_code(1);
  TestServer server([&](const std::string& incoming) {
    auto envelope = protocol::decode(incoming);
    // Heartbeats get no answer, so only the bytes sent below can set off the refusal and the drop.
    if (envelope && envelope->has_heartbeat()) return Reply{};
    return Reply{{protocol::encode(refusal)}, true};
  });
  auto client = connect("127.0.0.1", server.port());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send_bytes("\xff\xff"));
  auto first = client->receive(2s);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(first->protocol_error().code(), 1u);
  // The refusal was handed out first; only then does the lost connection show, as an Io error.
  auto next = client->receive(2s);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().is(core::ErrorKind::Io));
  EXPECT_TRUE(client->closed());
}

TEST(Client, ReceiveTimesOutWhenNothingComes) {
  TestServer server([](const std::string&) { return Reply{}; });
  auto client = connect("127.0.0.1", server.port());
  ASSERT_TRUE(client);
  auto nothing = client->receive(50ms);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is(core::ErrorKind::Timeout));
  // Unlike a drop, a timeout leaves the connection usable.
  EXPECT_FALSE(client->closed());
}

}  // namespace
}  // namespace halvo::phone
