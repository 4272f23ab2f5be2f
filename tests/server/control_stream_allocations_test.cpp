// What reading a phone's messages costs in heap allocations once a connection runs: nothing per
// message, text or binary, through the frame scanner under the WebSocket layer. A program of its own,
// because it counts every operator new of the process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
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

namespace {

std::atomic<std::uint64_t> news{0};

}  // namespace

void* operator new(std::size_t size) {
  news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace halvo::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// A masked frame of `size` payload bytes (under 126); the payload unmasks to bytes that are no UTF-8.
std::string masked_frame(unsigned char first, std::size_t size) {
  std::string out = {static_cast<char>(first), static_cast<char>(0x80 | size), 0, 0, 0, 0};
  out += std::string(size, '\xff');
  return out;
}

class StreamAllocations : public ::testing::Test {
 protected:
  StreamAllocations() {
    const auto made = *identity::create_certificate();
    server_tls_.emplace(identity::server_context(made.cert_der, made.key_der)->release());
    client_tls_.set_verify_mode(asio::ssl::verify_none);
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.next_layer().connect(acceptor.local_endpoint());
    server_.emplace(acceptor.accept(), *server_tls_);
    asio::co_spawn(io_, serve(), asio::detached);
    runner_ = std::thread([this] { io_.run(); });
    client_.handshake(asio::ssl::stream_base::client);
    std::string request =
        "GET /v1 HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(client_, asio::buffer(request));
    std::string head;
    asio::read_until(client_, asio::dynamic_buffer(head), "\r\n\r\n");
  }

  ~StreamAllocations() override {
    work_.reset();
    io_.stop();
    runner_.join();
  }

  asio::awaitable<void> serve() {
    co_await server_->next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    if (!co_await upgrade_control_socket(*server_, std::chrono::seconds(5))) co_return;
    beast::flat_buffer buffer;
    buffer.reserve(4096);
    for (;;) {
      buffer.clear();
      co_await server_->async_read(buffer, asio::use_awaitable);
      texts_ += server_->next_layer().pop_was_text() ? 1 : 0;
      ++read_;
    }
  }

  // Allocations while the client sends `count` frames in one write and the server reads them all.
  std::uint64_t allocations_for(unsigned char first, int count) {
    std::string frames;
    for (int i = 0; i < count; ++i) frames += masked_frame(first, 20);
    const int target = read_ + count;
    const std::uint64_t before = news.load();
    asio::write(client_, asio::buffer(frames));
    while (read_ < target) std::this_thread::yield();
    return news.load() - before;
  }

  // The server runs on a thread of its own; the client writes from the test's thread.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread runner_;
  std::optional<asio::ssl::context> server_tls_;
  asio::ssl::context client_tls_{asio::ssl::context::tls_client};
  beast::ssl_stream<tcp::socket> client_{io_, client_tls_};
  std::optional<ControlSocket> server_;
  std::atomic<int> read_ = 0;
  std::atomic<int> texts_ = 0;
};

TEST_F(StreamAllocations, ReadingMoreMessagesAllocatesNothingMore) {
  struct Case {
    const char* name;
    unsigned char first;
  };
  for (const Case& c : {Case{"binary", 0x82}, Case{"text, not UTF-8", 0x81}}) {
    SCOPED_TRACE(c.name);
    // The first messages warm the runtime's recycled handler memory (and show that counting works).
    const std::uint64_t warming = allocations_for(c.first, 50);
    const std::uint64_t few = allocations_for(c.first, 100);
    const std::uint64_t many = allocations_for(c.first, 500);
    std::printf("%s: %llu allocations for the first 50 messages, %llu for 100 more, %llu for 500 more\n", c.name,
                static_cast<unsigned long long>(warming), static_cast<unsigned long long>(few),
                static_cast<unsigned long long>(many));
    EXPECT_EQ(many, few);
  }
  EXPECT_EQ(texts_, 650);
}

}  // namespace
}  // namespace halvo::server
