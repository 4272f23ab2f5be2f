// How one read of the stream under the WebSocket layer takes the TLS records that arrived together:
// all that are whole, in order, and what breaks among them only after the bytes before it. Over real
// TLS on 127.0.0.1, before any upgrade, so the bytes pass unchanged.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "agent/server/control_stream.h"
#include "agent/trust/certificate.h"
#include "agent/trust/tls_context.h"

namespace halvo::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ReadResult {
  boost::system::error_code error;
  std::string bytes;
};

class StreamRecords : public ::testing::Test {
 protected:
  StreamRecords() {
    const auto made = *trust::create_certificate();
    server_tls_.emplace(trust::server_context(made.cert_der, made.key_der)->release());
    client_tls_.set_verify_mode(asio::ssl::verify_none);
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.next_layer().connect(acceptor.local_endpoint());
    server_.emplace(acceptor.accept(io_.get_executor()), *server_tls_);
    std::promise<boost::system::error_code> shaken;
    server_->async_handshake(asio::ssl::stream_base::server,
                             [&shaken](const boost::system::error_code& ec) { shaken.set_value(ec); });
    std::thread runner([this] { io_.run(); });
    client_.handshake(asio::ssl::stream_base::client);
    runner.join();
    io_.restart();
    EXPECT_FALSE(shaken.get_future().get());
  }

  // Sends each part as a record of its own.
  void send_records(const std::vector<std::string>& parts) {
    for (const std::string& part : parts) asio::write(client_, asio::buffer(part));
  }

  // Until the server's socket holds `bytes` (each record costs its plaintext plus 22 bytes in TLS 1.3).
  void wait_until_sent(std::size_t bytes) {
    auto& socket = boost::beast::get_lowest_layer(*server_).socket();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (socket.available() < bytes && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }

  static std::size_t on_the_wire(const std::vector<std::string>& parts) {
    std::size_t total = 0;
    for (const std::string& part : parts) total += part.size() + 22;
    return total;
  }

  // One read into two buffers of `first` and `second` bytes, as the WebSocket layer reads into its ring.
  ReadResult read_once(std::size_t first = 10, std::size_t second = 1526) {
    std::string into(first + second, '\0');
    const std::array<asio::mutable_buffer, 2> buffers{asio::buffer(into.data(), first),
                                                      asio::buffer(into.data() + first, second)};
    ReadResult result;
    server_->async_read_some(buffers, [&result](const boost::system::error_code& ec, std::size_t size) {
      result.error = ec;
      result.bytes.resize(size);
    });
    io_.run();
    io_.restart();
    result.bytes.assign(into.data(), result.bytes.size());
    return result;
  }

  asio::io_context io_;
  std::optional<asio::ssl::context> server_tls_;
  asio::ssl::context client_tls_{asio::ssl::context::tls_client};
  boost::beast::ssl_stream<tcp::socket> client_{io_, client_tls_};
  std::optional<ControlStream> server_;
};

TEST_F(StreamRecords, OneReadTakesEveryWholeRecordThatArrived) {
  const std::vector<std::string> parts = {"first", "second-record", "third"};
  send_records(parts);
  wait_until_sent(on_the_wire(parts));
  const ReadResult read = read_once();
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.bytes, "firstsecond-recordthird");
}

TEST_F(StreamRecords, RecordsBeyondTheBufferWaitForTheNextReads) {
  const std::vector<std::string> parts = {std::string(700, 'a'), std::string(700, 'b'), std::string(700, 'c')};
  send_records(parts);
  wait_until_sent(on_the_wire(parts));
  std::string taken;
  while (taken.size() < 2100) {
    const ReadResult read = read_once();
    ASSERT_FALSE(read.error);
    ASSERT_LE(read.bytes.size(), 1536U);
    taken += read.bytes;
  }
  EXPECT_EQ(taken, parts[0] + parts[1] + parts[2]);
}

TEST_F(StreamRecords, ABrokenRecordFailsTheReadAfterTheBytesBeforeIt) {
  const std::vector<std::string> parts = {"good", "also-good"};
  send_records(parts);
  // A record of application data whose authentication cannot hold.
  const std::string broken = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x5a');
  asio::write(client_.next_layer(), asio::buffer(broken));
  wait_until_sent(on_the_wire(parts) + broken.size());
  const ReadResult first = read_once();
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.bytes, "goodalso-good");
  const ReadResult second = read_once();
  EXPECT_TRUE(second.error);
  EXPECT_NE(second.error, asio::error::eof);
  EXPECT_TRUE(second.bytes.empty());
  EXPECT_TRUE(read_once().error) << "the failure stays";
}

TEST_F(StreamRecords, TheClosingAlertEndsTheReadAfterTheBytesBeforeIt) {
  const std::vector<std::string> parts = {"last", "words"};
  send_records(parts);
  // The client sends its close_notify and then waits for the server's, which ends with the socket.
  std::thread closing([this] {
    boost::system::error_code ignored;
    client_.shutdown(ignored);
  });
  wait_until_sent(on_the_wire(parts) + 24);
  const ReadResult first = read_once();
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.bytes, "lastwords");
  EXPECT_EQ(read_once().error, asio::error::eof);
  boost::beast::get_lowest_layer(*server_).close();
  closing.join();
}

}  // namespace
}  // namespace halvo::server
