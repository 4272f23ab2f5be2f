// The limits a connection keeps on its own: the pairing window, and a session cancelled while the
// phone is still sending.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "agent/l10n/l10n.h"
#include "agent/session/session_machine.h"
#include "protocol/envelope.h"
#include "server/connection_fixture.h"
#include "server/loopback_client.h"
#include "server/test_phone.h"
#include "support/log_capture.h"
#include "support/waiting_prompt.h"

namespace halvo::testutil {
namespace {

using namespace std::chrono_literals;
using testing::WaitingPrompt;

const std::string kClosed = "kontrol bağlantısı kapandı reason=";

class ConnectionLimits : public ConnectionTest {
 protected:
  void SetUp() override { l10n::set_language("en"); }
  void TearDown() override { l10n::set_language(std::nullopt); }
};

// A code nobody approves runs out even while the phone keeps the connection alive: the prompt closes,
// the phone is told, and the connection ends. (A phone that never held the computer leaves no end
// line in the log.)
TEST_F(ConnectionLimits, APairingCodeNobodyApprovesExpires) {
  auto waiting = std::make_shared<WaitingPrompt>();
  prompt = waiting;
  server::ConnectionOptions options = quick_options();
  options.pairing = 1500ms;
  serve(options);
  TestPhone phone(port);
  ASSERT_TRUE(phone.connected());
  phone.send(messages_.pair_request("phone-1", "Pixel"));
  auto challenge = phone.receive();
  ASSERT_TRUE(challenge && challenge->has_pair_challenge());
  EXPECT_EQ(challenge->pair_challenge().valid_for_seconds(), 2u);  // the window, rounded up
  ASSERT_EQ(waiting->opened.get_future().wait_for(5s), std::future_status::ready);
  auto closed = waiting->closed.get_future();
  // Heartbeats keep the idle limit (1 s) away; only the window can end this.
  phone.keep_alive(1000ms, 200ms);
  EXPECT_FALSE(phone.closed());
  EXPECT_NE(closed.wait_for(0ms), std::future_status::ready);

  std::optional<v1::Envelope> error;
  for (int i = 0; i < 20 && !(error && error->has_protocol_error()); ++i) {
    phone.send(PhoneMessages::heartbeat());
    error = phone.receive(200ms);
  }
  ASSERT_TRUE(error && error->has_protocol_error()) << (error ? error->DebugString() : "nothing");
  EXPECT_EQ(error->protocol_error().code(), session::kPairingExpired);
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(phone.wait_closed());
  EXPECT_EQ(await_ended(1), 1);
}

// Input that was on its way when the session was cancelled never reaches the computer. The phone is
// told why, and the connection ends with that reason, even though the cancellation had to wait for
// the injection that held the session.
TEST_F(ConnectionLimits, InputAfterTheSessionWasCancelledIsNotInjected) {
  serve();
  auto phone = authenticated("phone-1", pair_directly("phone-1"));
  const int before = count_logged(kClosed + "connections-disabled");
  // The first move's injection is slow; the session is cancelled and more input sent meanwhile.
  backend->stall_next_apply(800ms);
  phone->send(messages_.move(1, 0));
  for (int i = 0; i < 300 && backend->applied().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(backend->applied().size(), 1u);
  // However late the deferred cancellation gets its turn, the outcome is the same.
  hold_deferred_jobs();
  state->disable_connections();
  phone->send(messages_.move(5, 5));
  phone->send(messages_.move(6, 6));
  auto end = phone->receive(3000ms);
  ASSERT_TRUE(end.has_value()) << "nothing before the connection ended";
  ASSERT_TRUE(end->has_session_end()) << end->DebugString();
  EXPECT_EQ(end->session_end().reason(), "connections-disabled");
  EXPECT_TRUE(phone->wait_closed(3000ms));
  EXPECT_EQ(await_logged(kClosed + "connections-disabled", before + 1, 3000ms), before + 1);
  release_deferred_jobs();
  EXPECT_THAT(backend->applied(), ::testing::ElementsAre(input::InputCommand(input::command::MoveRelative{1, 0})));
}

// A phone that stops reading: the agent's writes stall once the kernel's buffers are full, and a write
// that outlasts its limit ends the connection.
class StalledPhone : public ConnectionLimits {
 protected:
  // Serves with heartbeats as fast as the writer takes them, so that the buffers fill within moments,
  // and connects a phone with a small receive window that says Hello, reads up to its capabilities
  // (only a phone in session leaves an end line in the log) and then reads no more.
  void connect_and_stop_reading(server::ConnectionOptions options) {
    options.heartbeat = 1ms;
    options.idle = 30s;  // the phone itself sends nothing more
    send_buffer = 4096;
    serve(options);
    loopback_ = std::make_unique<Loopback>(port);
    WsOffer offer;
    offer.receive_buffer = 2048;
    ws_ = loopback_->websocket("/v1", offer);
    ASSERT_FALSE(ws_.error) << ws_.error.message();
    ASSERT_FALSE(
        loopback_->send(*ws_.socket, protocol::encode(messages_.hello("phone-1", "Pixel", pair_directly("phone-1")))));
    for (int i = 0; i < 10'000; ++i) {
      ReadEnd next = loopback_->receive(*ws_.socket);
      ASSERT_FALSE(next.error) << next.error.message();
      auto envelope = protocol::decode(next.bytes);
      if (envelope && envelope->has_capabilities()) return;
    }
    FAIL() << "no capabilities";
  }

  std::unique_ptr<Loopback> loopback_;
  WsClient ws_;
};

TEST_F(StalledPhone, AWriteThatOutlastsItsLimitEndsTheConnection) {
  server::ConnectionOptions options = quick_options();
  options.write = 300ms;
  const int before = count_logged(kClosed + "transport-write-failed");
  connect_and_stop_reading(options);
  EXPECT_EQ(await_logged(kClosed + "transport-write-failed", before + 1, 20s), before + 1);
}

// The phone keeps asking for the volume while reading nothing, and the writes themselves never time
// out: the queue fills with heartbeats, a report finds no room within its limit, and the connection
// ends with the queueing error.
TEST_F(StalledPhone, AQueueThatStaysFullEndsTheConnection) {
  server::ConnectionOptions options = quick_options();
  options.write = 60s;
  options.send = 300ms;
  const int before = count_logged(kClosed + "transport-send-failed");
  connect_and_stop_reading(options);
  v1::Envelope query = messages_.move(0, 0);
  query.mutable_volume_level()->set_query(true);
  for (int i = 0; i < 100 && count_logged(kClosed + "transport-send-failed") == before; ++i) {
    if (loopback_->send(*ws_.socket, protocol::encode(query))) break;  // the agent dropped the connection
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(await_logged(kClosed + "transport-send-failed", before + 1, 5s), before + 1);
  ASSERT_EQ(await_ended(1, 5s), 1);
  const core::Result<void> result = results().front();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "bağlantı gönderimi zaman aşımına uğradı");
}

}  // namespace
}  // namespace halvo::testutil
