#pragma once
// A phone for the connection tests: one TLS WebSocket to 127.0.0.1, driven by the test's own thread.
// It keeps reading in the background of every call, collecting the agent's envelopes, heartbeats and
// pongs, and every call gives up after its own patience so that a silent agent fails the test instead
// of hanging it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "halvo/v1.pb.h"

namespace halvo::testutil {

using std::chrono::milliseconds;

class TestPhone {
 public:
  // Connects, completes TLS and the upgrade; connected() tells whether it worked.
  explicit TestPhone(std::uint16_t port);
  TestPhone(const TestPhone&) = delete;
  TestPhone& operator=(const TestPhone&) = delete;

  bool connected() const { return connected_; }
  bool closed() const { return closed_; }

  void send(const v1::Envelope& envelope);
  void send_bytes(const std::string& bytes);
  void send_text(const std::string& text);
  void ping(const std::string& payload);
  // A masked close frame with `code`, written straight to the TLS stream: the phone neither waits for
  // the answer nor closes its side.
  void send_close_frame(std::uint16_t code);
  // Bytes straight onto the TLS stream.
  void send_raw(const std::string& bytes);
  // Ends the TCP connection with a reset instead of an orderly close.
  void reset();
  // Ends the phone's half of the TCP stream in order (no TLS close alert), reading on.
  void end_stream();

  // The next envelope other than a heartbeat (or including them), or nothing when none came in time or
  // the connection ended.
  std::optional<v1::Envelope> receive(milliseconds patience = milliseconds(5000));
  std::optional<v1::Envelope> receive_any(milliseconds patience = milliseconds(5000));
  // Until the agent drops the connection; whether it did within `patience`.
  bool wait_closed(milliseconds patience = milliseconds(5000));
  // Services the connection for `duration`, sending a heartbeat every `every` when given.
  void keep_alive(milliseconds duration, std::optional<milliseconds> every = milliseconds(200));

  // Arrival times of the heartbeats received so far, and the heartbeats themselves.
  std::vector<std::pair<std::chrono::steady_clock::time_point, v1::Envelope>> heartbeats;
  std::vector<std::string> pongs;

 private:
  bool run_until(const std::function<bool()>& done, milliseconds patience);
  void read_next();
  void write(std::function<void(std::function<void(boost::system::error_code)>)> start);

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
  boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_{io_, tls_};
  boost::beast::flat_buffer buffer_;
  std::deque<v1::Envelope> inbox_;
  bool connected_ = false;
  bool closed_ = false;
};

// A masked frame as a phone writes it, of up to 65,535 bytes; `first` is the FIN/opcode byte.
std::string masked_frame(unsigned char first, const std::string& payload);

// Builders of the phone's envelopes, numbered from 1.
class PhoneMessages {
 public:
  v1::Envelope hello(const std::string& client_id, const std::string& name, const std::string& token);
  v1::Envelope pair_request(const std::string& client_id, const std::string& name);
  v1::Envelope move(float dx, float dy);
  v1::Envelope type(const std::string& text);
  static v1::Envelope heartbeat();

 private:
  v1::Envelope next();
  std::uint64_t seq_ = 0;
};

}  // namespace halvo::testutil
