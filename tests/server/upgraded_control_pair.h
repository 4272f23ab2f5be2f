#pragma once
// A phone's TLS client and the agent's ControlSocket on 127.0.0.1, past the WebSocket upgrade. The
// server reads one message at a time on a thread of its own, into one reused buffer, and tells its
// stream of every control frame handled, as a connection does; the client writes from the test's
// thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "agent/server/control_socket.h"
#include "agent/server/upgrade.h"
#include "agent/trust/certificate.h"
#include "agent/trust/tls_context.h"

namespace halvo::server {

class UpgradedControlPair : public ::testing::Test {
 protected:
  using tcp = boost::asio::ip::tcp;

  ~UpgradedControlPair() override { stop(); }

  // Stops the server's thread. A fixture whose `after_read` touches its own members calls it in its
  // destructor, before those members go.
  void stop() {
    work_.reset();
    io_.stop();
    if (runner_.joinable()) runner_.join();
  }

  // Connects, upgrades and starts the server; `after_read` runs on the server's thread after each
  // message, with whether it was a text message, before `read_` counts it.
  void start(std::function<void(bool was_text)> after_read) {
    namespace asio = boost::asio;
    after_read_ = std::move(after_read);
    const auto made = *trust::create_certificate();
    server_tls_.emplace(trust::server_context(made.cert_der, made.key_der)->release());
    client_tls_.set_verify_mode(asio::ssl::verify_none);
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.next_layer().connect(acceptor.local_endpoint());
    server_.emplace(acceptor.accept(io_.get_executor()), *server_tls_);
    asio::co_spawn(io_, serve(), asio::detached);
    runner_ = std::thread([this] { io_.run(); });
    client_.handshake(asio::ssl::stream_base::client);
    const std::string request =
        "GET /v1 HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(client_, asio::buffer(request));
    std::string head;
    asio::read_until(client_, asio::dynamic_buffer(head), "\r\n\r\n");
  }

  // Writes `bytes` in one write and waits until the server has read `messages` more messages.
  void write_and_wait(const std::string& bytes, int messages) {
    const int target = read_ + messages;
    boost::asio::write(client_, boost::asio::buffer(bytes));
    while (read_ < target) std::this_thread::yield();
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread runner_;
  std::optional<boost::asio::ssl::context> server_tls_;
  boost::asio::ssl::context client_tls_{boost::asio::ssl::context::tls_client};
  boost::beast::ssl_stream<tcp::socket> client_{io_, client_tls_};
  std::optional<ControlSocket> server_;
  std::atomic<int> read_ = 0;

 private:
  boost::asio::awaitable<void> serve() {
    namespace asio = boost::asio;
    co_await server_->next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    if (!co_await upgrade_control_socket(*server_, std::chrono::seconds(5))) co_return;
    // As a connection does: the stream learns which of the phone's control frames have been handled.
    server_->control_callback([this](auto, auto) { server_->next_layer().control_handled(); });
    boost::beast::flat_buffer buffer;
    buffer.reserve(4096);
    for (;;) {
      buffer.clear();
      co_await server_->async_read(buffer, asio::use_awaitable);
      after_read_(server_->next_layer().pop_was_text());
      ++read_;
    }
  }

  std::function<void(bool)> after_read_;
};

}  // namespace halvo::server
