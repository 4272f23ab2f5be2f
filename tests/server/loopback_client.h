#pragma once
// A phone-side client for the listener's tests: raw TCP, TLS with chosen protocol versions, raw
// HTTP over TLS and WebSocket, all on 127.0.0.1. Every operation gives up after a patience of its
// own, so a server that never answers fails the test instead of hanging it.

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace halvo::testutil {

using ClientTls = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using ClientSocket = boost::beast::websocket::stream<ClientTls>;
using boost::system::error_code;

struct TlsOptions {
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  bool offer_alpn = false;        // offers "h2" and "http/1.1"
  const char* ciphers = nullptr;  // TLS 1.2 suites to offer instead of OpenSSL's default list
  // SO_RCVBUF, set before connecting so that the window is small from the start (cutting it later
  // makes the kernel drop segments in both directions).
  int receive_buffer = 0;
};

// How a read left running until the other side gave up ended, and what arrived before.
struct ReadEnd {
  error_code error;
  std::string bytes;
};

struct TlsClient {
  error_code error;
  std::unique_ptr<ClientTls> stream;
};

struct WsClient {
  error_code error;
  std::unique_ptr<ClientSocket> socket;
  boost::beast::websocket::response_type response;
};

struct HttpExchange {
  error_code error;
  boost::beast::http::response<boost::beast::http::string_body> response;
  ReadEnd after;  // what followed the response until the connection ended
};

struct WsOffer {
  std::function<void(boost::beast::websocket::request_type&)> decorate;
  bool deflate = false;
  int receive_buffer = 0;  // as in TlsOptions
};

class Loopback {
 public:
  explicit Loopback(std::uint16_t port) : port_(port) {}

  // Connects over TCP, sends `first` unless empty, and reads until the server closes.
  ReadEnd tcp_until_closed(std::string_view first = {});
  TlsClient tls(const TlsOptions& options = {});
  ReadEnd until_closed(ClientTls& stream);
  // Reads until `count` bytes have arrived (or more, as they came), or reading ended.
  ReadEnd at_least(ClientTls& stream, std::size_t count);
  error_code write_raw(ClientTls& stream, std::string_view bytes);

  HttpExchange http(const boost::beast::http::request<boost::beast::http::empty_body>& request);
  WsClient websocket(const std::string& target = "/v1", const WsOffer& offer = {});
  // One binary message; `fragmented` splits it into 4,096-byte frames.
  error_code send(ClientSocket& socket, const std::string& message, bool fragmented = false);
  // The next message, or the error that ended reading.
  ReadEnd receive(ClientSocket& socket);

 private:
  template <class T>
  T run(boost::asio::awaitable<T> task);
  boost::asio::awaitable<TlsClient> open_tls(const TlsOptions& options);
  boost::asio::ssl::context& context(const TlsOptions& options);

  std::uint16_t port_;
  boost::asio::io_context io_;
  std::list<boost::asio::ssl::context> contexts_;
};

// Lower-case hex SHA-256 of the certificate the server presented.
std::string peer_fingerprint(ClientTls& stream);
// The protocol the server selected through ALPN; empty when none.
std::string selected_alpn(ClientTls& stream);
// How often any server asked this process's clients for a certificate.
int certificate_requests();

// An RFC 6455 upgrade request for `target`.
boost::beast::http::request<boost::beast::http::empty_body> upgrade_request(const std::string& target);

}  // namespace halvo::testutil
