// Opening a connection: TCP, TLS with an optional certificate pin, and the WebSocket upgrade. Each
// step is an asynchronous operation run to completion on the link's own io_context, so the whole
// sequence shares one deadline and a silent peer cannot hold the caller.

#include <memory>
#include <string>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/connect.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "client.h"
#include "core/crypto.h"
#include "link.h"

namespace halvo::phone {
namespace {

using Deadline = Clock::time_point;
using tcp = net::ip::tcp;

// Starts one operation through `start(handler)` and runs the link until it completes or the deadline
// passes; on the deadline the socket is closed and the operation's own error is replaced by timed_out.
template <class Start>
ErrorCode run_step(Link& link, Deadline deadline, Start start) {
  // Shared with the handler, so that a completion arriving after this function has returned still
  // has a valid place to write to.
  auto result = std::make_shared<std::optional<ErrorCode>>();
  // The extra parameters absorb what some operations pass besides the error, such as the endpoint
  // that async_connect reports.
  start([result](const ErrorCode& ec, auto&&...) { *result = ec; });
  if (link.run_until([&] { return result->has_value(); }, deadline)) return **result;
  link.drop();
  // Closing the socket makes the pending operation complete with an error, and this run gives its
  // handler a chance to finish while the caller's objects still exist. A step can therefore
  // overrun the deadline by up to half a second.
  link.run_until([&] { return result->has_value(); }, Clock::now() + std::chrono::milliseconds(500));
  return net::error::timed_out;
}

Failure step_failure(const ErrorCode& ec, std::string_view what) {
  return Failure(core::Error::os(ec, std::string(what)));
}

// Sets the lowest and highest protocol version: `any` gives 1.2 to 1.3, tls12_only sets both ends
// to 1.2, and tls13_only sets both to 1.3.
void configure_tls(ssl::context& tls, TlsVersions versions) {
  SSL_CTX* ctx = tls.native_handle();
  SSL_CTX_set_min_proto_version(ctx, versions == TlsVersions::tls13_only ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, versions == TlsVersions::tls12_only ? TLS1_2_VERSION : TLS1_3_VERSION);
  // The agent's certificate is self-signed; trust comes from the fingerprint instead.
  tls.set_verify_mode(ssl::verify_none);
}

// Hashes the DER form of the certificate the peer presented. The result is empty when there is no
// certificate or it cannot be encoded, and an empty result never equals a non-empty expected
// fingerprint.
std::string certificate_fingerprint(SSL* ssl) {
  // get1 hands over a reference of its own, released by X509_free below. i2d_X509 allocates the
  // buffer because `der` starts as null, so that is freed here as well.
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return {};
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  std::string hex;
  if (length > 0) hex = core::sha256_hex({der, static_cast<std::size_t>(length)});
  OPENSSL_free(der);
  X509_free(cert);
  return hex;
}

// Only A to F are changed, so "9AF0" becomes "9af0". Other characters stay, and a fingerprint
// written with separators does not match.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Outcome<void> open_tls(Link& link, std::string_view host, std::uint16_t port, const ConnectOptions& options,
                       Deadline deadline) {
  ErrorCode ec;
  tcp::resolver resolver(link.io);
  const auto endpoints = resolver.resolve(std::string(host), std::to_string(port), ec);
  if (ec) return tl::unexpected(step_failure(ec, "could not resolve " + std::string(host)));
  // Must come before the stream is created, because an SSL object takes over the context's
  // settings at that moment.
  configure_tls(link.tls, options.tls);
  link.ws.emplace(link.io, link.tls);
  auto& socket = boost::beast::get_lowest_layer(*link.ws);
  ec = run_step(link, deadline, [&](auto handler) { net::async_connect(socket, endpoints, handler); });
  if (ec) return tl::unexpected(step_failure(ec, "could not connect"));
  // Turns off Nagle's algorithm so that small messages are not held back to be merged. A failure
  // here is ignored: the next step overwrites `ec`.
  socket.set_option(tcp::no_delay(true), ec);
  auto& tls_stream = link.ws->next_layer();
  // The name travels in the ClientHello, so it has to be set before the handshake starts.
  if (!options.server_name.empty()) SSL_set_tlsext_host_name(tls_stream.native_handle(), options.server_name.c_str());
  ec = run_step(link, deadline, [&](auto handler) { tls_stream.async_handshake(ssl::stream_base::client, handler); });
  if (ec) return tl::unexpected(step_failure(ec, "TLS handshake failed"));
  return {};
}

Outcome<void> upgrade(Link& link, std::string_view host, std::uint16_t port, const ConnectOptions& options,
                      Deadline deadline) {
  auto& ws = *link.ws;
  // The origin is captured by value because the stream keeps the decorator after this function has
  // returned.
  ws.set_option(websocket::stream_base::decorator([origin = options.origin](websocket::request_type& request) {
    if (origin) request.set(boost::beast::http::field::origin, *origin);
  }));
  // Each outgoing message goes out as a single frame instead of being split.
  ws.auto_fragment(false);
  ws.read_message_max(options.read_message_max);
  ws.binary(true);
  websocket::response_type response;
  // The port is always part of the Host header, for example "desk:47621".
  const std::string host_header = std::string(host) + ":" + std::to_string(port);
  const ErrorCode ec =
      run_step(link, deadline, [&](auto handler) { ws.async_handshake(response, host_header, options.path, handler); });
  if (!ec) return {};
  Failure failure = step_failure(ec, "WebSocket upgrade failed");
  if (response.result_int() != 0 && response.result_int() != 101) {
    failure.http_status = static_cast<int>(response.result_int());
    failure.http_body = response.body();
  }
  return tl::unexpected(std::move(failure));
}

}  // namespace

Outcome<Client> connect(std::string_view host, std::uint16_t port, const ConnectOptions& options) {
  // One deadline for the sequence: with the default 5000 ms, if TCP and TLS take 3000 ms, the
  // upgrade has 2000 ms left.
  const Deadline deadline = Clock::now() + options.connect_timeout;
  // Held by pointer because the link's handlers capture its address, which must stay the same
  // while the Client that owns it is moved.
  auto link = std::make_unique<Link>();
  if (auto opened = open_tls(*link, host, port, options, deadline); !opened) return tl::unexpected(opened.error());
  const std::string fingerprint = certificate_fingerprint(link->ws->next_layer().native_handle());
  // Compared after the TLS handshake but before the upgrade, so a peer with another certificate
  // gets no WebSocket request. An empty expected fingerprint skips the comparison.
  if (!options.fingerprint.empty() && lower(options.fingerprint) != fingerprint) {
    Failure failure(
        core::Error(core::ErrorKind::Other, "the agent's certificate does not match the expected fingerprint"));
    failure.peer_fingerprint = fingerprint;
    return tl::unexpected(std::move(failure));
  }
  if (auto upgraded = upgrade(*link, host, port, options, deadline); !upgraded) {
    Failure failure = upgraded.error();
    // From here on the certificate is known, so the failure carries its fingerprint and the caller
    // can see who answered.
    failure.peer_fingerprint = fingerprint;
    return tl::unexpected(std::move(failure));
  }
  link->fingerprint = fingerprint;
  // Needs the upgraded stream. It only sets up the read and the timer; they make progress once a
  // Client call runs the link.
  link->start(options.heartbeat_interval);
  return Client(std::move(link), options);
}

}  // namespace halvo::phone
