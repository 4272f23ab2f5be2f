/*
 * Turns asynchronous TLS WebSocket operations into blocking calls for a test. Nothing moves except
 * while run_until() runs io_ on the calling thread. The constructor leaves one read pending, and
 * each completed read files its envelope and starts the next, so messages are collected during
 * sends as well as receives. Sends pass through write(), which waits for the operation to
 * complete. A failed read or write, or reset(), sets closed_, after which write() does nothing.
 */
#include "server/test_phone.h"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "protocol/envelope.h"

namespace halvo::testutil {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

TestPhone::TestPhone(std::uint16_t port) {
  // Whatever certificate the agent presents is accepted, so a test needs no trust set up first.
  tls_.set_verify_mode(asio::ssl::verify_none);
  bool done = false;
  boost::system::error_code failure;
  const asio::ip::tcp::endpoint agent(asio::ip::make_address("127.0.0.1"), port);
  // TCP, TLS and the WebSocket upgrade each start in the handler of the step before; the first
  // failure skips the rest.
  beast::get_lowest_layer(ws_).async_connect(agent, [&](boost::system::error_code ec) {
    if (ec) {
      failure = ec;
      done = true;
      return;
    }
    ws_.next_layer().async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code ec2) {
      if (ec2) {
        failure = ec2;
        done = true;
        return;
      }
      ws_.async_handshake("127.0.0.1", "/v1", [&](boost::system::error_code ec3) {
        failure = ec3;
        done = true;
      });
    });
  });
  // The five seconds cover all three steps together. On a failure or timeout connected_ stays
  // false and no read is started.
  if (!run_until([&] { return done; }, milliseconds(5000)) || failure) return;
  connected_ = true;
  ws_.binary(true);
  // Beast calls this from within a read, so pongs are gathered only because a read is kept
  // pending.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
  });
  read_next();
}

void TestPhone::read_next() {
  // async_read appends to the buffer, so the previous message has to go first or the two would be
  // decoded as one.
  buffer_.clear();
  ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      return;
    }
    auto envelope = protocol::decode(beast::buffers_to_string(buffer_.data()));
    // A heartbeat is copied here and still queued below, which is why receive_any() returns it
    // too. A message that does not decode is dropped and reading goes on.
    if (envelope && envelope->has_heartbeat()) {
      heartbeats.emplace_back(Clock::now(), *envelope);
    }
    if (envelope) inbox_.push_back(std::move(*envelope));
    read_next();
  });
}

// The condition is checked before the clock, so one that already holds succeeds even with no
// patience left.
bool TestPhone::run_until(const std::function<bool()>& done, milliseconds patience) {
  const auto give_up = Clock::now() + patience;
  while (!done()) {
    const auto now = Clock::now();
    if (now >= give_up) return false;
    // An io_context that ran out of work stays stopped, and run_one_for() would return at once
    // without this.
    if (io_.stopped()) io_.restart();
    io_.run_one_for(give_up - now);
  }
  return true;
}

// `start` begins one operation and hands it the completion function it receives. Failure is not
// returned; it shows in closed().
void TestPhone::write(std::function<void(std::function<void(boost::system::error_code)>)> start) {
  if (closed_) return;
  bool done = false;
  start([&](boost::system::error_code ec) {
    done = true;
    if (ec) closed_ = true;
  });
  run_until([&] { return done; }, milliseconds(5000));
}

void TestPhone::send(const v1::Envelope& envelope) { send_bytes(protocol::encode(envelope)); }

void TestPhone::send_bytes(const std::string& bytes) {
  write([&](auto handler) {
    // Set for each message, as send_text() leaves the stream in text mode.
    ws_.binary(true);
    ws_.async_write(asio::buffer(bytes), [handler](boost::system::error_code ec, std::size_t) { handler(ec); });
  });
}

void TestPhone::send_text(const std::string& text) {
  write([&](auto handler) {
    ws_.text(true);
    ws_.async_write(asio::buffer(text), [handler](boost::system::error_code ec, std::size_t) { handler(ec); });
  });
}

void TestPhone::ping(const std::string& payload) {
  write([&](auto handler) { ws_.async_ping(websocket::ping_data(payload.c_str()), handler); });
}

void TestPhone::send_close_frame(std::uint16_t code) {
  // The code goes high byte first: 1000 is 0x03E8, sent as 0x03 0xE8. 0x88 marks a final frame
  // with the close opcode. The WebSocket layer does not see this frame, so reading continues.
  const std::string payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  send_raw(masked_frame(0x88, payload));
}

void TestPhone::send_raw(const std::string& bytes) {
  write([&](auto handler) {
    asio::async_write(ws_.next_layer(), asio::buffer(bytes),
                      [handler](boost::system::error_code ec, std::size_t) { handler(ec); });
  });
}

void TestPhone::reset() {
  auto& socket = beast::get_lowest_layer(ws_).socket();
  boost::system::error_code ignored;
  // With a linger time of zero, close() discards unsent data and sends a reset. closed_ is set by
  // hand because the pending read's handler runs only when io_ is next serviced.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
  closed_ = true;
}

void TestPhone::end_stream() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::socket_base::shutdown_send, ignored);
}

std::optional<v1::Envelope> TestPhone::receive_any(milliseconds patience) {
  // Queued envelopes are still handed out after the connection has closed; nothing is returned
  // only once the inbox is empty.
  if (!run_until([&] { return !inbox_.empty() || closed_; }, patience) || inbox_.empty()) return std::nullopt;
  v1::Envelope next = std::move(inbox_.front());
  inbox_.pop_front();
  return next;
}

std::optional<v1::Envelope> TestPhone::receive(milliseconds patience) {
  const auto give_up = Clock::now() + patience;
  for (;;) {
    // Skipped heartbeats do not extend the deadline: with 5000 ms of patience, one taken after
    // 1200 ms leaves 3800 ms. Clamping to zero still lets an envelope already queued be returned.
    const auto left = std::chrono::duration_cast<milliseconds>(give_up - Clock::now());
    auto next = receive_any(std::max(left, milliseconds(0)));
    if (!next || !next->has_heartbeat()) return next;
  }
}

bool TestPhone::wait_closed(milliseconds patience) {
  // Envelopes arriving meanwhile stay queued for a later receive().
  return run_until([&] { return closed_; }, patience);
}

void TestPhone::keep_alive(milliseconds duration, std::optional<milliseconds> every) {
  const auto until = Clock::now() + duration;
  while (!closed_ && Clock::now() < until) {
    if (every) send(PhoneMessages::heartbeat());
    // The last step is cut to the time left: 500 ms with a heartbeat every 200 ms waits 200, 200
    // and about 100 ms. Without `every`, one step spans the whole duration.
    const auto step = std::min<Clock::duration>(every.value_or(duration), until - Clock::now());
    // The condition never holds, so the step is waited out in full while reads are serviced.
    run_until([] { return false; }, std::chrono::duration_cast<milliseconds>(step));
  }
}

v1::Envelope PhoneMessages::next() {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.set_seq(++seq_);
  return envelope;
}

v1::Envelope PhoneMessages::hello(const std::string& client_id, const std::string& name, const std::string& token) {
  v1::Envelope envelope = next();
  v1::Hello& hello = *envelope.mutable_hello();
  hello.set_protocol_version(1);
  hello.set_client_id(client_id);
  hello.set_client_name(name);
  hello.set_token(token);
  return envelope;
}

v1::Envelope PhoneMessages::pair_request(const std::string& client_id, const std::string& name) {
  v1::Envelope envelope = next();
  v1::PairRequest& request = *envelope.mutable_pair_request();
  request.set_client_id(client_id);
  request.set_client_name(name);
  // The nonce is the same in each request, so requests from one builder differ only in number, id
  // and name.
  request.set_client_nonce(std::string(16, '\x07'));
  return envelope;
}

v1::Envelope PhoneMessages::move(float dx, float dy) {
  v1::Envelope envelope = next();
  v1::PointerDelta& delta = *envelope.mutable_input_frame()->add_pointer();
  delta.set_dx(dx);
  delta.set_dy(dy);
  return envelope;
}

v1::Envelope PhoneMessages::type(const std::string& text) {
  v1::Envelope envelope = next();
  envelope.mutable_input_frame()->add_texts()->set_text(text);
  return envelope;
}

// Static and without a sequence number, so heartbeats leave the numbering of the other envelopes
// untouched.
v1::Envelope PhoneMessages::heartbeat() {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.mutable_heartbeat()->set_unix_ms(1);
  return envelope;
}

// The second byte holds the mask bit and the length. Below 126 the length fits there; otherwise
// 126 announces two length bytes, high byte first, so 300 bytes give 0xFE 0x01 0x2C. Two bytes
// cannot hold a length above 65,535.
std::string masked_frame(unsigned char first, const std::string& payload) {
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string out(1, static_cast<char>(first));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  }
  for (unsigned char m : mask) out.push_back(static_cast<char>(m));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The receiver undoes the mask with the same XOR. The close payload 0x03 0xE8 becomes 0x34
    // 0x12 under the first two mask bytes.
    out.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]));
  }
  return out;
}

}  // namespace halvo::testutil
