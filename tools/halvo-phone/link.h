#pragma once
// The network side of a Client: the TLS WebSocket stream on a private io_context, a read loop that
// collects every message into an inbox, a serial writer for everything the phone sends, and the
// heartbeat timer. Nothing here runs unless run_until() runs the io_context.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace halvo::phone {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;
using Stream = websocket::stream<ssl::stream<net::ip::tcp::socket>>;

class Link {
 public:
  enum class Kind { binary, text, ping, close };

  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Runs the io_context until `done` holds (true) or the deadline passes (false). Returns done() early
  // when no work is left, i.e. the connection has ended.
  bool run_until(const std::function<bool()>& done, Clock::time_point deadline);

  // Starts the read loop and the heartbeat timer on an upgraded stream.
  void start(std::chrono::milliseconds heartbeat_interval);

  // Queues one outgoing message; the returned ticket is written once written() reaches it.
  std::uint64_t enqueue(Kind kind, std::string data);
  std::uint64_t written() const { return written_; }

  // Drops the TCP connection at once; pending operations end with an error.
  void drop();

  bool ended() const { return read_error_.has_value() || write_error_.has_value(); }
  std::string ended_detail() const;

  net::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::optional<Stream> ws;
  std::string fingerprint;  // of the agent's certificate

  std::deque<std::string> inbox;  // binary messages not yet received
  std::vector<std::string> pongs;
  std::size_t texts = 0;
  std::size_t heartbeats = 0;

 private:
  struct Outgoing {
    std::uint64_t ticket;
    Kind kind;
    std::string data;
  };

  void read_next();
  void write_next();
  void on_written(const ErrorCode& ec);
  void heartbeat_after(std::chrono::milliseconds interval);

  boost::beast::flat_buffer read_buffer_;
  std::optional<net::steady_timer> heartbeat_timer_;
  std::chrono::milliseconds heartbeat_interval_{0};
  std::deque<Outgoing> outgoing_;
  std::optional<Outgoing> current_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  std::optional<ErrorCode> read_error_;
  std::optional<ErrorCode> write_error_;
  std::string close_reason_;  // the agent's close frame, when it sent one
};

}  // namespace halvo::phone
