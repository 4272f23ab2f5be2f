#include "agent/server/listener.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "fakes/recording_event_sink.h"
#include "input/event_backend.h"
#include "server/loopback_client.h"
#include "server/server_fixture.h"
#include "support/descriptors.h"
#include "support/log_capture.h"

namespace halvo::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testutil::Loopback;
using testutil::ReadEnd;
using testutil::ServerTest;

// Closed before the TLS handshake: the server sent nothing at all and ended the connection itself.
void expect_closed_before_tls(const ReadEnd& end) {
  EXPECT_TRUE(end.bytes.empty()) << end.bytes.size() << " bytes arrived";
  EXPECT_NE(end.error, boost::beast::error::timeout) << "the server kept the connection open";
  EXPECT_TRUE(end.error == asio::error::eof || end.error == asio::error::connection_reset) << end.error.message();
}

// Dropped by the server's deadline rather than by the client's patience.
void expect_dropped(const boost::system::error_code& error) {
  EXPECT_TRUE(error) << "the connection is still open";
  EXPECT_NE(error, boost::beast::error::timeout) << "the server kept the connection open";
}

using Listener = ServerTest;

// A phone's connection must not live on in a program the agent starts (a browser, WebKit's helpers).
TEST_F(Listener, AcceptsConnectionsCloseOnExec) {
  start(make_state(open_identity()));
  Loopback client(port);
  auto open = client.websocket();
  ASSERT_FALSE(open.error) << open.error.message();
  // The server's side: bound to the server's port.
  const auto accepted = testing::tcp_descriptors(port, testing::PortEnd::Local);
  ASSERT_FALSE(accepted.empty());
  for (const int fd : accepted) EXPECT_TRUE(testing::close_on_exec(fd)) << fd;
}

TEST_F(Listener, AdmitsSixteenConnectionsAndClosesTheSeventeenthBeforeTls) {
  start(make_state(open_identity()));
  Loopback client(port);
  std::vector<testutil::WsClient> open;
  for (int i = 0; i < 16; ++i) {
    open.push_back(client.websocket());
    ASSERT_FALSE(open.back().error) << i << ": " << open.back().error.message();
  }
  expect_closed_before_tls(client.tcp_until_closed());

  open.pop_back();  // closes its socket; the server's task ends and gives its permit back
  bool admitted = false;
  for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
    admitted = !client.tls().error;
    if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(admitted);
}

TEST_F(Listener, ClosesEveryConnectionBeforeTlsWhilePhonesAreNotAdmitted) {
  start(make_state(open_identity()));
  Loopback client(port);

  state->exchange_connections_enabled(false);
  expect_closed_before_tls(client.tcp_until_closed());
  state->exchange_connections_enabled(true);
  EXPECT_FALSE(client.tls().error);  // no restart needed

  state->exchange_update_required(true);
  expect_closed_before_tls(client.tcp_until_closed());
}

TEST_F(Listener, DropsAClientThatSendsNothing) {
  ServerLimits limits;
  limits.handshake = std::chrono::milliseconds(300);
  start(make_state(open_identity()), limits);
  Loopback client(port);

  ReadEnd end = client.tcp_until_closed();
  expect_dropped(end.error);
  EXPECT_TRUE(end.bytes.empty());
}

TEST_F(Listener, DropsAClientThatCompletesTlsButNeverAsksForTheUpgrade) {
  ServerLimits limits;
  limits.upgrade = std::chrono::milliseconds(300);
  start(make_state(open_identity()), limits);
  Loopback client(port);

  auto tls = client.tls();
  ASSERT_FALSE(tls.error) << tls.error.message();
  expect_dropped(client.until_closed(*tls.stream).error);
}

TEST_F(Listener, DropsAClientThatStartsTheUpgradeRequestButNeverFinishesIt) {
  ServerLimits limits;
  limits.upgrade = std::chrono::milliseconds(300);
  start(make_state(open_identity()), limits);
  Loopback client(port);

  auto tls = client.tls();
  ASSERT_FALSE(tls.error) << tls.error.message();
  ASSERT_FALSE(client.write_raw(*tls.stream, "GET /v1 HTTP/1.1\r\nHost: halvo.local\r\n"));
  ReadEnd end = client.until_closed(*tls.stream);
  expect_dropped(end.error);
  EXPECT_TRUE(end.bytes.empty());
}

TEST_F(Listener, SpeaksOnlyTls12And13WithAuthenticatedEncryption) {
  start(make_state(open_identity()));
  Loopback client(port);
  struct Case {
    const char* name;
    int version;
    const char* ciphers;
    int refusal;  // the alert reason the client sees; 0 when accepted
  };
  const Case cases[] = {
      {"TLS 1.1", TLS1_1_VERSION, nullptr, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION},
      {"TLS 1.2", TLS1_2_VERSION, nullptr, 0},
      {"TLS 1.2, CBC suites only", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384",
       SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE},
      {"TLS 1.3", TLS1_3_VERSION, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TlsOptions options;
    options.min_version = options.max_version = c.version;
    options.ciphers = c.ciphers;
    auto tls = client.tls(options);
    // A refusal comes from the server as an alert, not from a client that gave up before sending.
    const int reason = tls.error ? ERR_GET_REASON(static_cast<unsigned long>(tls.error.value())) : 0;
    EXPECT_EQ(reason, c.refusal) << tls.error.message();
  }
}

TEST_F(Listener, LogsNothingForARefusedTlsHandshake) {
  start(make_state(open_identity()));
  Loopback client(port);
  const std::string before = testutil::logged_text();

  testutil::TlsOptions tls11;
  tls11.min_version = tls11.max_version = TLS1_1_VERSION;
  EXPECT_TRUE(client.tls(tls11).error);
  // A connection that does reach the connection loop and ends with an error is logged; once its line
  // is there, the refused one had all the time it needed to log.
  const int ended_before = testutil::count_logged("oturum kapandı");
  auto ws = client.websocket();
  ASSERT_FALSE(ws.error);
  ws.socket.reset();
  ASSERT_EQ(testutil::await_logged("oturum kapandı", ended_before + 1), ended_before + 1);

  const std::string after = testutil::logged_text();
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  const std::string added = after.substr(before.size());
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_NE(added.find("DEBUG halvo::server: oturum kapandı peer=127.0.0.1:"), std::string::npos) << added;
  EXPECT_NE(added.find(" error="), std::string::npos) << added;
}

TEST_F(Listener, PresentsTheIdentityCertificateWithoutAlpnOrClientCertificate) {
  auto identity = open_identity();
  const std::string fingerprint = identity.fingerprint;
  start(make_state(std::move(identity)));
  Loopback client(port);
  const int requests_before = testutil::certificate_requests();

  testutil::TlsOptions options;
  options.offer_alpn = true;
  auto tls = client.tls(options);
  ASSERT_FALSE(tls.error) << tls.error.message();
  EXPECT_EQ(testutil::peer_fingerprint(*tls.stream), fingerprint);
  EXPECT_EQ(testutil::selected_alpn(*tls.stream), "");
  EXPECT_EQ(testutil::certificate_requests(), requests_before);
}

TEST_F(Listener, StopsWhenTheIdentityIsRefusedByTls) {
  auto identity = open_identity();
  identity.cert_der = {0x30, 0x03, 0x02, 0x01, 0x01};
  start(make_state(std::move(identity)));

  auto error = stopped();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->is(core::ErrorKind::Parse)) << error->full_text();
  // The listener went with the server.
  Loopback client(port);
  EXPECT_EQ(client.tcp_until_closed().error, asio::error::connection_refused);
}

TEST_F(Listener, StopsWhenAcceptingFails) {
  tcp::acceptor unlistened(io);
  unlistened.open(tcp::v4());
  unlistened.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  start_on(std::move(unlistened), make_state(open_identity()));

  auto error = stopped();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->is(core::ErrorKind::Io)) << error->full_text();
}

TEST_F(Listener, AStoppedServerSwitchesConnectionsOffAndEndsTheSession) {
  auto served = make_state(open_identity());
  auto claim = served->claim("c0ffee00-0000-4000-8000-000000000001");
  ASSERT_TRUE(claim.has_value());
  const int logged_before = testutil::count_logged("kontrol sunucusu durdu");

  server_stopped(*served, core::Error(core::ErrorKind::Io, "kabul edilemedi"));

  EXPECT_FALSE(served->connections_enabled());
  EXPECT_TRUE(claim->cancel.is_cancelled());
  EXPECT_EQ(served->session_end_reason("c0ffee00-0000-4000-8000-000000000001", claim->session_id),
            "connections-disabled");
  EXPECT_EQ(testutil::count_logged("ERROR halvo: kontrol sunucusu durdu error=kabul edilemedi"), logged_before + 1)
      << testutil::logged_text();
}

}  // namespace
}  // namespace halvo::server

namespace halvo::server {
namespace {

// The agent stops its server as it quits by cancelling the task: the port closes, the task ends at once
// (nothing else keeps the context busy), and the stop is no failure: connections stay as they were
// and nothing is logged as a stopped server.
using ServerTask = ServerTest;

TEST_F(ServerTask, CancellingItClosesThePortAndEndsItQuietly) {
  auto served = make_state(open_identity());
  asio::io_context context;
  asio::ip::tcp::acceptor listener(context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto bound = listener.local_endpoint();
  ServerContext server;
  server.state = served;
  asio::cancellation_signal stop;
  bool ended = false;
  asio::co_spawn(
      context,
      run_control_server(std::move(listener), std::move(server),
                         std::make_shared<input::EventBackend>(std::make_shared<fakes::RecordingEventSink>())),
      asio::bind_cancellation_slot(stop.slot(), [&](const std::exception_ptr& error) { ended = error == nullptr; }));
  context.poll();
  asio::post(context, [&] { stop.emit(asio::cancellation_type::terminal); });
  context.run();  // returns only once no task is left

  EXPECT_TRUE(ended);
  EXPECT_TRUE(served->connections_enabled());
  asio::io_context client_context;
  asio::ip::tcp::socket client(client_context);
  boost::system::error_code refused;
  client.connect(bound, refused);
  EXPECT_EQ(refused, asio::error::connection_refused);
}

}  // namespace
}  // namespace halvo::server
