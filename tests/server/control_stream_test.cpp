// What the stream under the WebSocket layer tells its reader about the phone's messages still held in
// this process, over real TLS on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

std::string masked_binary_frame(std::size_t size) {
  std::string out = {static_cast<char>(0x82), static_cast<char>(0x80 | size), 0, 0, 0, 0};
  return out + std::string(size, 'x');
}

// The server reads one message at a time, as a connection does, and notes after each read whether
// the stream still holds anything of the phone's.
class StreamHolding : public ::testing::Test {
 protected:
  StreamHolding() {
    const auto made = *identity::create_certificate();
    server_tls_.emplace(identity::server_context(made.cert_der, made.key_der)->release());
    client_tls_.set_verify_mode(asio::ssl::verify_none);
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.next_layer().connect(acceptor.local_endpoint());
    server_.emplace(acceptor.accept(), *server_tls_);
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

  ~StreamHolding() override {
    work_.reset();
    io_.stop();
    runner_.join();
  }

  asio::awaitable<void> serve() {
    co_await server_->next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    if (!co_await upgrade_control_socket(*server_, std::chrono::seconds(5))) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      co_await server_->async_read(buffer, asio::use_awaitable);
      static_cast<void>(server_->next_layer().pop_was_text());
      held_after_.push_back(!server_->next_layer().holds_nothing());
      ++read_;
    }
  }

  // Whether anything was held after each of the messages of one write of the client's.
  std::vector<bool> held_after_write(const std::string& bytes, int messages) {
    const int target = read_ + messages;
    const std::size_t first = held_after_.size();
    asio::write(client_, asio::buffer(bytes));
    while (read_ < target) std::this_thread::yield();
    return {held_after_.begin() + static_cast<std::ptrdiff_t>(first), held_after_.end()};
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread runner_;
  std::optional<asio::ssl::context> server_tls_;
  asio::ssl::context client_tls_{asio::ssl::context::tls_client};
  beast::ssl_stream<tcp::socket> client_{io_, client_tls_};
  std::optional<ControlSocket> server_;
  std::atomic<int> read_ = 0;
  std::vector<bool> held_after_;  // written by the server's thread before read_ counts the message
};

TEST_F(StreamHolding, HoldsTheMessagesOfOneWriteUntilTheLastIsRead) {
  const std::string three = masked_binary_frame(20) + masked_binary_frame(20) + masked_binary_frame(20);
  EXPECT_EQ(held_after_write(three, 3), (std::vector<bool>{true, true, false}));
}

TEST_F(StreamHolding, HoldsNothingAfterEachMessageWrittenOnItsOwn) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(held_after_write(masked_binary_frame(20), 1), std::vector<bool>{false});
  }
}

TEST_F(StreamHolding, HoldsALongMessageFollowingInTheSameWrite) {
  // The second message is longer than the WebSocket layer reads ahead: TLS still holds most of it.
  const std::string both = masked_binary_frame(20) + [] {
    std::string out = {static_cast<char>(0x82), static_cast<char>(0x80 | 126), 0x10, 0x00, 0, 0, 0, 0};
    return out + std::string(0x1000, 'y');
  }();
  EXPECT_EQ(held_after_write(both, 2), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace halvo::server
