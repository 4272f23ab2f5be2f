/*
 * Drives a started server through a loopback client and judges it by what comes back: a parsed
 * response, the raw bytes up to the end of the connection, or a line in the log. Requests that a
 * proper client would not send are serialised by hand and written below the HTTP or WebSocket
 * layer. Once upgraded, the server of these tests echoes messages, so an echo proves that a
 * message was delivered. Where the server has to hang up, the tests also require that the read did
 * not end by timeout, since that would mean the connection was still open.
 */
#include "agent/server/upgrade.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/loopback_client.h"
#include "server/server_fixture.h"
#include "support/log_capture.h"

namespace halvo::server {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using testutil::Loopback;
using testutil::ServerTest;

using WebSocketUpgrade = ServerTest;

TEST_F(WebSocketUpgrade, OpensTheControlPathIgnoringTheQuery) {
  start(make_state(open_identity()));
  Loopback client(port);
  auto ws = client.websocket("/v1?x=1");
  ASSERT_FALSE(ws.error) << ws.error.message();
  EXPECT_EQ(ws.response.result(), http::status::switching_protocols);
}

// The first four rows differ from a good request in the path alone; the last two have the right
// path, one with a query, and are refused for their Origin alone.
TEST_F(WebSocketUpgrade, RefusesOtherPathsAndEveryOriginWithTheExactForbiddenResponse) {
  start(make_state(open_identity()));
  Loopback client(port);
  struct Case {
    const char* target;
    const char* origin;  // none when null
  };
  const Case cases[] = {
      {"/v1/", nullptr}, {"/V1", nullptr}, {"/", nullptr},
      {"/v2", nullptr},  {"/v1", "null"},  {"/v1?x=1", "https://a.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.origin ? std::string(" Origin: ") + c.origin : ""));
    auto request = testutil::upgrade_request(c.target);
    if (c.origin) request.set(http::field::origin, c.origin);
    auto exchange = client.http(request);
    ASSERT_FALSE(exchange.error) << exchange.error.message();
    EXPECT_EQ(exchange.response.result_int(), 403);
    EXPECT_EQ(exchange.response.body(), "Halvo native control only");
    EXPECT_EQ(exchange.response[http::field::content_length], "25");
    // This field belongs to a completed handshake, so a refusal must not carry it.
    EXPECT_FALSE(exchange.response.count(http::field::sec_websocket_accept));
    // Nothing follows, and the server ends the connection.
    EXPECT_TRUE(exchange.after.bytes.empty());
    EXPECT_TRUE(exchange.after.error);
    EXPECT_NE(exchange.after.error, boost::beast::error::timeout);
  }
}

// The request as a client would write it, with `edit` applied to the standard upgrade to /v1.
std::string raw_request(const std::function<void(http::request<http::empty_body>&)>& edit) {
  // The edit runs on the message before it is serialised, so a row can remove or damage fields
  // that a WebSocket client would fill in itself. The body is empty, so the text ends with the
  // blank line and frames can be appended directly behind it.
  auto request = testutil::upgrade_request("/v1");
  edit(request);
  std::ostringstream text;
  text << request;
  return text.str();
}

// These requests get no bytes at all, unlike a well-formed handshake for a wrong path, which gets
// a 403.
TEST_F(WebSocketUpgrade, EndsARequestThatIsNoValidOpeningHandshakeWithoutAnAnswer) {
  start(make_state(open_identity()));
  Loopback client(port);
  using Request = http::request<http::empty_body>;
  struct Case {
    const char* name;
    std::function<void(Request&)> edit;
  };
  // A key must be base64 of 16 bytes: "abc" is no complete base64 group, and 20 characters without
  // padding give 20 / 4 * 3 = 15 bytes. The row with two keys uses insert, which adds a second
  // field, where set would replace the first.
  const Case cases[] = {
      {"POST", [](Request& r) { r.method(http::verb::post); }},
      {"HTTP/1.0", [](Request& r) { r.version(10); }},
      {"no Upgrade", [](Request& r) { r.erase(http::field::upgrade); }},
      {"Upgrade to something else", [](Request& r) { r.set(http::field::upgrade, "h2c"); }},
      {"no Connection: Upgrade", [](Request& r) { r.set(http::field::connection, "keep-alive"); }},
      {"version 8", [](Request& r) { r.set(http::field::sec_websocket_version, "8"); }},
      {"no version", [](Request& r) { r.erase(http::field::sec_websocket_version); }},
      {"no key", [](Request& r) { r.erase(http::field::sec_websocket_key); }},
      {"no key, other path",
       [](Request& r) {
         // Shows the order of the checks: /v2 with a complete handshake is answered with 403, but
         // without a key the request ends unanswered, so the handshake is judged before the path.
         r.erase(http::field::sec_websocket_key);
         r.target("/v2");
       }},
      {"key abc", [](Request& r) { r.set(http::field::sec_websocket_key, "abc"); }},
      {"key of 15 bytes", [](Request& r) { r.set(http::field::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAA"); }},
      {"two keys", [](Request& r) { r.insert(http::field::sec_websocket_key, "AQIDBAUGBwgJCgsMDQ4PEA=="); }},
      {"no Host", [](Request& r) { r.erase(http::field::host); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = client.tls();
    ASSERT_FALSE(tls.error) << tls.error.message();
    ASSERT_FALSE(client.write_raw(*tls.stream, raw_request(c.edit)));
    auto end = client.until_closed(*tls.stream);
    // Even an error response would show up here, because the bytes are read raw and not parsed.
    EXPECT_EQ(end.bytes, "");
    EXPECT_NE(end.error, boost::beast::error::timeout);
  }
}

// Covers the 403 alone; the head of the 101 answer is compared as a whole in the next test.
TEST_F(WebSocketUpgrade, TheRefusalCarriesNoServerHeader) {
  start(make_state(open_identity()));
  Loopback client(port);
  auto exchange = client.http(testutil::upgrade_request("/v2"));
  ASSERT_FALSE(exchange.error) << exchange.error.message();
  EXPECT_EQ(exchange.response.result_int(), 403);
  EXPECT_FALSE(exchange.response.count(http::field::server));
}

// Because the frames travel in the same write as the request, the server may read them together
// with the head. Bytes behind the blank line must then reach the WebSocket reader; if they were
// dropped, the echoes would never come. The payloads are masked byte by byte with 01 02 03 04: "h"
// is 0x68 and 0x68 ^ 0x01 = 0x69, "i" is 0x69 and 0x69 ^ 0x02 = 0x6b. Each frame takes 2 + 4 + 2 =
// 8 bytes, 16 for both.
TEST_F(WebSocketUpgrade, AnswersWithTheHandshakeFieldsOnlyAndKeepsMessagesSentWithTheRequest) {
  start(make_state(open_identity()));
  Loopback client(port);
  auto tls = client.tls();
  ASSERT_FALSE(tls.error) << tls.error.message();
  // A masked text frame "hi" and a masked binary frame "yo" in the same write as the request.
  const std::string frames(
      "\x81\x82\x01\x02\x03\x04"
      "\x69\x6b"
      "\x82\x82\x01\x02\x03\x04"
      "\x78\x6d",
      16);
  // The empty edit leaves the standard upgrade request as it is.
  const std::string request = raw_request([](auto&) {});
  ASSERT_FALSE(client.write_raw(*tls.stream, request + frames));
  auto arrived = client.at_least(*tls.stream, 1);
  // The rest of the test needs the whole head in this first result; if its end is not there, the
  // assertion prints what did arrive.
  const std::size_t head_end = arrived.bytes.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << arrived.bytes;
  // The accept value is the one RFC 6455 gives for its sample key, which the request carries.
  EXPECT_EQ(arrived.bytes.substr(0, head_end + 4),
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "\r\n");
  // Echoed each in its own kind.
  const std::string echo(
      "\x81\x02hi"
      "\x82\x02yo",
      8);
  // The echoes may come with the head, after it, or split between the two, so only the missing
  // part is read. Frames from a server are unmasked, so each echo is 2 header bytes and 2 payload
  // bytes, 8 in total. A read for bytes that had already arrived would wait in vain.
  std::string after = arrived.bytes.substr(head_end + 4);
  if (after.size() < echo.size()) after += client.at_least(*tls.stream, echo.size() - after.size()).bytes;
  EXPECT_EQ(after, echo);
}

TEST_F(WebSocketUpgrade, EndsAPlainRequestWithoutAnAnswer) {
  start(make_state(open_identity()));
  Loopback client(port);
  http::request<http::empty_body> plain(http::verb::get, "/v1", 11);
  plain.set(http::field::host, "halvo.local");
  auto exchange = client.http(plain);
  EXPECT_TRUE(exchange.error);
  EXPECT_NE(exchange.error, boost::beast::error::timeout);
  EXPECT_EQ(exchange.response.result_int(), 200);  // untouched: no response arrived
}

// A server may leave both offers unanswered, and the handshake is still valid. Naming a
// sub-protocol or an extension in the response would commit the server to it, so both fields must
// be absent.
TEST_F(WebSocketUpgrade, SelectsNeitherAnOfferedSubProtocolNorCompression) {
  start(make_state(open_identity()));
  Loopback client(port);
  testutil::WsOffer offer;
  offer.decorate = [](websocket::request_type& request) {
    request.set(http::field::sec_websocket_protocol, "halvo.v1, chat");
  };
  offer.deflate = true;
  auto ws = client.websocket("/v1", offer);
  ASSERT_FALSE(ws.error) << ws.error.message();
  EXPECT_FALSE(ws.response.count(http::field::sec_websocket_protocol));
  EXPECT_FALSE(ws.response.count(http::field::sec_websocket_extensions));

  // The connection works uncompressed.
  ASSERT_FALSE(client.send(*ws.socket, "hallo"));
  EXPECT_EQ(client.receive(*ws.socket).bytes, "hallo");
}

// The limit is inclusive and applies to the whole message, not to a frame: 65,536 bytes are 16
// frames of 4,096 and pass, while one byte more fails even though each of its frames is far below
// the limit.
TEST_F(WebSocketUpgrade, DeliversMessagesUpToTheLimitAndFailsTheReadAbove) {
  start(make_state(open_identity()));
  Loopback client(port);
  struct Case {
    const char* name;
    std::size_t size;
    bool fragmented;
    bool delivered;
  };
  const Case cases[] = {
      {"65,536 bytes in one frame", 65'536, false, true},
      {"65,536 bytes in 4,096-byte frames", 65'536, true, true},
      {"65,537 bytes in one frame", 65'537, false, false},
      {"65,537 bytes in 4,096-byte frames", 65'537, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = client.websocket();
    ASSERT_FALSE(ws.error) << ws.error.message();
    // Counted from here: an earlier connection of this process may have had the same local port.
    const auto local = ws.socket->next_layer().next_layer().socket().local_endpoint();
    // The server logs the client's address as its peer, so the client's local port picks out the
    // line of this connection. The text ends at "error=", which leaves the kind of error open.
    const std::string line = "oturum kapandı peer=127.0.0.1:" + std::to_string(local.port()) + " error=";
    const int before = testutil::count_logged(line);
    const std::string message(c.size, 'x');
    auto sent = client.send(*ws.socket, message, c.fragmented);
    if (c.delivered) {
      ASSERT_FALSE(sent) << sent.message();
      auto echoed = client.receive(*ws.socket);
      ASSERT_FALSE(echoed.error) << echoed.error.message();
      EXPECT_EQ(echoed.bytes.size(), c.size);
      continue;
    }
    // The server may give up while the message is still being written, so the write itself can fail.
    // Whatever arrives is no echo but at most the server's close frame: code 1009, message too big.
    auto end = client.until_closed(ws.socket->next_layer());
    EXPECT_NE(end.error, boost::beast::error::timeout) << sent.message();
    // The close frame may be lost when the connection breaks, so no bytes are fine too. If there
    // are some, 0x88 is a final close frame, 0x02 its payload length, and 0x03f1 = 3 * 256 + 241 =
    // 1009.
    if (!end.bytes.empty()) {
      EXPECT_EQ(end.bytes.substr(0, 4), std::string("\x88\x02\x03\xf1", 4));
    }
    // Gives up the client's end before the log is awaited, so that nothing on this side keeps the
    // connection open.
    ws.socket.reset();
    // The connection loop saw a read failure.
    EXPECT_EQ(testutil::await_logged(line, before + 1), before + 1) << testutil::logged_text();
  }
}

// Clients must mask their frames, and the WebSocket layer would do so by itself, hence the write
// beneath it. The literal is split after \x03 because "abc" are hex digits and would otherwise be
// taken into the escape.
TEST_F(WebSocketUpgrade, RefusesAnUnmaskedFrame) {
  start(make_state(open_identity()));
  Loopback client(port);
  auto ws = client.websocket();
  ASSERT_FALSE(ws.error) << ws.error.message();

  // A final binary frame of three bytes without a mask, written past the client's WebSocket layer.
  ASSERT_FALSE(client.write_raw(ws.socket->next_layer(), std::string("\x82\x03"
                                                                     "abc",
                                                                     5)));
  // The first two bytes are a final close frame with two bytes of payload, the next two the code:
  // 0x03ea = 3 * 256 + 234 = 1002.
  auto end = client.until_closed(ws.socket->next_layer());
  // The server's close frame: code 1002, protocol error; no echo.
  EXPECT_EQ(end.bytes.substr(0, 4), std::string("\x88\x02\x03\xea", 4));
  EXPECT_NE(end.error, boost::beast::error::timeout);
}

}  // namespace
}  // namespace halvo::server
