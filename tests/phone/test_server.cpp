/*
 * Runs a small TLS WebSocket server on a thread of its own for tests of the phone client. The
 * constructor installs a fresh certificate, binds a loopback port and only then starts the thread,
 * which accepts one connection at a time, checks the upgrade request and passes each binary
 * message to the script. Received messages are shared with the test under a mutex; the stop flag
 * and the current descriptor are atomics through which the destructor ends the thread.
 */
#include "phone/test_server.h"

#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/crypto.h"

namespace halvo::phone::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// A self-signed P-256 certificate made for this run, installed into `tls`; returns its fingerprint.
std::string install_certificate(ssl::context& tls) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one hour ago until a day from now, which leaves room for small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("halvo.local"), -1, -1,
                             0);
  // Issuer and subject are the same name and the key signs itself, which makes the certificate
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(tls.native_handle(), cert);
  SSL_CTX_use_PrivateKey(tls.native_handle(), key);
  unsigned char* der = nullptr;
  // With a null pointer passed in, i2d_X509 allocates the buffer itself, hence the OPENSSL_free
  // below.
  const int length = i2d_X509(cert, &der);
  std::string fingerprint = core::sha256_hex({der, static_cast<std::size_t>(length)});
  OPENSSL_free(der);
  // The TLS context took its own references to the certificate and key, so these two can be
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);
  return fingerprint;
}

bool acceptable(const http::request<http::string_body>& request) {
  const std::string_view target = request.target();
  // The query is cut off before comparing, so "/v1?a=1" passes; without a '?', find gives npos and
  // substr keeps the whole target.
  return target.substr(0, target.find('?')) == "/v1" && request.find(http::field::origin) == request.end();
}

}  // namespace

Reply echo(const std::string& incoming) { return Reply{{incoming}, false}; }

// The context comes before the acceptor because the acceptor is built on it and has to be
// destroyed first.
struct TestServer::State {
  net::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
};

TestServer::TestServer(Script script) : state_(std::make_unique<State>()), script_(std::move(script)) {
  fingerprint_ = install_certificate(state_->tls);
  auto& acceptor = state_->acceptor;
  // Port 0 lets the system pick a free port, which local_endpoint reports after the bind.
  const tcp::endpoint loopback(net::ip::make_address("127.0.0.1"), 0);
  acceptor.open(loopback.protocol());
  acceptor.bind(loopback);
  acceptor.listen();
  port_ = acceptor.local_endpoint().port();
  // Started last: port and fingerprint are written before the thread exists and not changed
  // afterwards, so their getters need no lock.
  thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
  // Set before the descriptor is read. The thread stores the descriptor first and then tests the
  // flag, so at least one side sees the other and a connection accepted just now does not keep the
  // join waiting.
  stopping_ = true;
  // shutdown(2) wakes the blocked accept and read without touching the Asio objects of the thread.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  if (const int fd = connection_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
}

std::vector<std::string> TestServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void TestServer::serve() {
  while (!stopping_) {
    boost::system::error_code ec;
    websocket::stream<ssl::stream<tcp::socket>> ws(state_->io, state_->tls);
    auto& socket = boost::beast::get_lowest_layer(ws);
    state_->acceptor.accept(socket, ec);
    // A failed accept goes back to the loop condition, which is how a shut down acceptor ends the
    // thread.
    if (ec) continue;
    connection_fd_ = socket.native_handle();
    if (stopping_) break;
    ws.next_layer().handshake(ssl::stream_base::server, ec);
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (!ec) http::read(ws.next_layer(), buffer, request, ec);
    if (!ec && !acceptable(request)) {
      http::response<http::string_body> refusal(http::status::forbidden, request.version());
      refusal.body() = "Halvo native control only";
      refusal.prepare_payload();
      http::write(ws.next_layer(), refusal, ec);
      // The refusal may have been written without error, so an error is set by hand to skip the
      // upgrade and the message loop.
      ec = http::error::end_of_stream;
    }
    if (!ec) ws.accept(request, ec);
    while (!ec) {
      buffer.clear();
      ws.read(buffer, ec);
      // After an error, continue leads to the loop condition and ends the loop; a text message is
      // passed over without being recorded.
      if (ec || !ws.got_binary()) continue;
      const std::string incoming = boost::beast::buffers_to_string(buffer.data());
      {
        // The lock covers only the append, so the script runs without it and may itself call
        // received().
        std::lock_guard lock(mutex_);
        received_.push_back(incoming);
      }
      const Reply reply = script_(incoming);
      for (const auto& message : reply.messages) {
        ws.binary(true);
        ws.write(net::buffer(message), ec);
      }
      if (reply.drop) break;
    }
    // Cleared before the close, because the system can hand the same number out again once the
    // socket is closed.
    connection_fd_ = -1;
    socket.close(ec);
  }
}

}  // namespace halvo::phone::testing
