/*
 * Runs each client operation as a coroutine on the object's own io_context and blocks the calling
 * test until it finishes. The WebSocket and HTTP calls first go through the shared TLS opening
 * step, which builds a new SSL context per connection, while the plain TCP call connects directly.
 * Network failures come back as error values beside whatever had arrived, so a caller must look at
 * the error before it uses the stream or socket. Streams handed out stay bound to that io_context:
 * they make progress only inside a later call on the same object and must not outlive it.
 */
#include "server/loopback_client.h"

#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "core/crypto.h"

namespace halvo::testutil {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kPatience{10};
// Puts the error code first in the awaited result instead of throwing it, so each coroutine can
// return the failure together with the bytes read so far.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// Shared by all clients of the process and never reset, so a test compares the count before and
// after its own connection.
std::atomic<int> g_certificate_requests{0};

// OpenSSL calls this only when the server's handshake asks for a client certificate, which is why
// counting the calls counts the requests.
int note_certificate_request(SSL*, X509**, EVP_PKEY**) {
  ++g_certificate_requests;
  return 0;  // no certificate to offer
}

// With the default `enough` the loop ends only on an error, end of stream included. With a count
// it may overshoot: asked for 5000 bytes, it can hold 4096 after one read and 8192 after the next.
// Bytes passed in count too, so if they already suffice nothing is read and the error stays empty.
template <class Stream>
asio::awaitable<ReadEnd> read_until_closed(Stream& stream, std::string bytes = {},
                                           std::size_t enough = std::string::npos) {
  char chunk[4096];
  while (bytes.size() < enough) {
    // Set anew before each read, so the 10 seconds limit one silence, not the whole transfer; the
    // 30 seconds in run() limit that.
    beast::get_lowest_layer(stream).expires_after(kPatience);
    auto [error, read] = co_await stream.async_read_some(asio::buffer(chunk), kTuple);
    bytes.append(chunk, read);
    if (error) co_return ReadEnd{error, std::move(bytes)};
  }
  co_return ReadEnd{{}, std::move(bytes)};
}

}  // namespace

template <class T>
T Loopback::run(asio::awaitable<T> task) {
  auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
  // A context that ran out of work in an earlier call is stopped, and without the restart run_for
  // would return at once with the new task untouched.
  io_.restart();
  io_.run_for(3 * kPatience);
  // Asks without waiting, because get() on an unfinished future would block forever now that
  // nothing runs the context.
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    throw std::runtime_error("the client did not finish");
  return future.get();
}

asio::ssl::context& Loopback::context(const TlsOptions& options) {
  // A list never moves its elements, so references to earlier contexts stay valid as further
  // connections add theirs.
  auto& context = contexts_.emplace_back(asio::ssl::context::tls_client);
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, options.min_version);
  SSL_CTX_set_max_proto_version(native, options.max_version);
  // OpenSSL 3 will not even offer TLS 1.1 above security level 0; the point is to offer it.
  if (options.max_version < TLS1_2_VERSION) SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
  // Comes last so that an explicit list replaces the one set above. It does not touch the TLS 1.3
  // suites, which OpenSSL configures separately.
  if (options.ciphers != nullptr) SSL_CTX_set_cipher_list(native, options.ciphers);
  if (options.offer_alpn) {
    // Each name follows its length in one byte: 1 + 2 + 1 + 8 = 12 bytes. sizeof also counts the
    // literal's closing NUL, hence the minus one.
    static const unsigned char protocols[] = "\x02h2\x08http/1.1";
    SSL_CTX_set_alpn_protos(native, protocols, sizeof(protocols) - 1);
  }
  SSL_CTX_set_client_cert_cb(native, &note_certificate_request);
  context.set_verify_mode(asio::ssl::verify_none);  // the tests pin the fingerprint instead
  return context;
}

// A failed connect returns no stream, a failed handshake returns the stream with its error.
// `options` is held by reference across suspensions, so it must live until the coroutine has
// finished.
asio::awaitable<TlsClient> Loopback::open_tls(const TlsOptions& options) {
  TlsClient client{{}, std::make_unique<ClientTls>(io_, context(options))};
  auto& tcp = beast::get_lowest_layer(*client.stream);
  tcp.expires_after(kPatience);
  if (options.receive_buffer > 0) {
    // The option needs an open descriptor, and async_connect would open one only when the
    // connection starts. Zero leaves the system's default size.
    tcp.socket().open(asio::ip::tcp::v4());
    tcp.socket().set_option(asio::socket_base::receive_buffer_size(options.receive_buffer));
  }
  auto [connect_error] = co_await tcp.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), kTuple);
  if (connect_error) co_return TlsClient{connect_error, nullptr};
  tcp.expires_after(kPatience);
  auto [handshake_error] = co_await client.stream->async_handshake(asio::ssl::stream_base::client, kTuple);
  client.error = handshake_error;
  co_return client;
}

ReadEnd Loopback::tcp_until_closed(std::string_view first) {
  auto task = [](Loopback& self, std::string first) -> asio::awaitable<ReadEnd> {
    beast::tcp_stream stream(self.io_);
    stream.expires_after(kPatience);
    auto [connect_error] =
        co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), self.port_), kTuple);
    if (connect_error) co_return ReadEnd{connect_error, {}};
    // The write's error is dropped on purpose of the result: if the server has already closed, the
    // read that follows reports how the connection ended.
    if (!first.empty()) co_await asio::async_write(stream, asio::buffer(first), kTuple);
    co_return co_await read_until_closed(stream);
  };
  return run(task(*this, std::string(first)));
}

TlsClient Loopback::tls(const TlsOptions& options) { return run(open_tls(options)); }

ReadEnd Loopback::until_closed(ClientTls& stream) { return run(read_until_closed(stream)); }

ReadEnd Loopback::at_least(ClientTls& stream, std::size_t count) { return run(read_until_closed(stream, {}, count)); }

error_code Loopback::write_raw(ClientTls& stream, std::string_view bytes) {
  auto task = [](ClientTls& stream, std::string bytes) -> asio::awaitable<error_code> {
    beast::get_lowest_layer(stream).expires_after(kPatience);
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(bytes), kTuple);
    co_return error;
  };
  return run(task(stream, std::string(bytes)));
}

HttpExchange Loopback::http(const http::request<http::empty_body>& request) {
  auto task = [](Loopback& self, http::request<http::empty_body> request) -> asio::awaitable<HttpExchange> {
    HttpExchange exchange;
    auto client = co_await self.open_tls({});
    if (client.error) co_return HttpExchange{client.error, {}, {}};
    auto& tcp = beast::get_lowest_layer(*client.stream);
    tcp.expires_after(kPatience);
    auto [write_error, written] = co_await http::async_write(*client.stream, request, kTuple);
    beast::flat_buffer buffer;
    tcp.expires_after(kPatience);
    auto [read_error, read] = co_await http::async_read(*client.stream, buffer, exchange.response, kTuple);
    exchange.error = write_error ? write_error : read_error;
    // A TLS stream that has failed once must not be read again: it waits for data that cannot come.
    if (!exchange.error) {
      // The HTTP parser may have read past the response; those bytes are still in `buffer` and
      // must come first in `after`.
      exchange.after = co_await read_until_closed(*client.stream, beast::buffers_to_string(buffer.data()));
    }
    co_return exchange;
  };
  return run(task(*this, request));
}

WsClient Loopback::websocket(const std::string& target, const WsOffer& offer) {
  auto task = [](Loopback& self, std::string target, WsOffer offer) -> asio::awaitable<WsClient> {
    TlsOptions tls;
    tls.receive_buffer = offer.receive_buffer;
    auto client = co_await self.open_tls(tls);
    if (client.error) co_return WsClient{client.error, nullptr, {}};
    // The TLS stream is moved into the WebSocket stream, which owns the connection from here on,
    // even when the upgrade below fails.
    WsClient ws{{}, std::make_unique<ClientSocket>(std::move(*client.stream)), {}};
    if (offer.decorate) ws.socket->set_option(websocket::stream_base::decorator(offer.decorate));
    websocket::permessage_deflate deflate;
    deflate.client_enable = offer.deflate;
    // Extensions are negotiated in the upgrade request, so this has to be set before the
    // handshake.
    ws.socket->set_option(deflate);
    beast::get_lowest_layer(*ws.socket).expires_after(kPatience);
    auto [error] = co_await ws.socket->async_handshake(ws.response, "halvo.local", target, kTuple);
    ws.error = error;
    co_return ws;
  };
  return run(task(*this, target, offer));
}

error_code Loopback::send(ClientSocket& socket, const std::string& message, bool fragmented) {
  auto task = [](ClientSocket& socket, std::string message, bool fragmented) -> asio::awaitable<error_code> {
    socket.binary(true);
    socket.auto_fragment(fragmented);
    // Takes effect on framing only with auto_fragment: uncompressed, 10,000 bytes go out as frames
    // of 4096, 4096 and 1808.
    socket.write_buffer_bytes(4096);
    beast::get_lowest_layer(socket).expires_after(kPatience);
    auto [error, written] = co_await socket.async_write(asio::buffer(message), kTuple);
    co_return error;
  };
  return run(task(socket, message, fragmented));
}

ReadEnd Loopback::receive(ClientSocket& socket) {
  auto task = [](ClientSocket& socket) -> asio::awaitable<ReadEnd> {
    beast::flat_buffer buffer;
    beast::get_lowest_layer(socket).expires_after(kPatience);
    // Completes with a whole message, joining its fragments. If reading fails midway, the part
    // already in the buffer is returned with the error.
    auto [error, read] = co_await socket.async_read(buffer, kTuple);
    co_return ReadEnd{error, beast::buffers_to_string(buffer.data())};
  };
  return run(task(socket));
}

std::string peer_fingerprint(ClientTls& stream) {
  // The call adds a reference that X509_free must give back, and i2d_X509 allocates `der` because
  // it is passed as null. No certificate or a failed encoding gives an empty string.
  X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
  if (certificate == nullptr) return {};
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  std::string fingerprint =
      length > 0 ? core::sha256_hex(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length))) : "";
  OPENSSL_free(der);
  X509_free(certificate);
  return fingerprint;
}

std::string selected_alpn(ClientTls& stream) {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &protocol, &length);
  if (protocol == nullptr) return {};
  // The name is not NUL-terminated and belongs to the SSL object, so it is copied by length.
  return std::string(reinterpret_cast<const char*>(protocol), length);
}

int certificate_requests() { return g_certificate_requests.load(); }

http::request<http::empty_body> upgrade_request(const std::string& target) {
  // 11 is Beast's notation for HTTP/1.1. The request is returned by value, so a test can alter or
  // erase a field before sending it with http().
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "halvo.local");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(http::field::sec_websocket_version, "13");
  return request;
}

}  // namespace halvo::testutil
