/*
 * Measures how fast a server on the loopback address takes WebSocket frames and answers pings over
 * one TLS connection. Beast performs just the handshakes; after them client frames are built by
 * hand, batched and written straight to the TLS stream, while a reader coroutine feeds received
 * bytes to the parser, which matches pongs with recorded send times. Nothing runs in the
 * background: the io_context advances only inside the class's own calls, so between them no server
 * byte is read. A read or write error, or the server's close frame, leaves a lasting mark in the
 * shared state that ends the sending loop.
 */
#include "loopback/pipelined.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace halvo::bench {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using Socket = websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

constexpr std::uint8_t kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

// A client frame: FIN, the opcode, the mask bit with an all-zero key (the payload stays as it is).
void append_frame(std::string& out, std::uint8_t opcode, std::string_view payload) {
  // 0x80 is FIN here, so every message is a single frame; in the next byte the same bit marks the
  // payload as masked.
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else {
    // Length 126 announces a 16-bit big-endian length, which covers 126 to 65535 bytes. A payload
    // of 300 gives 0xFE, 0x01, 0x2C.
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  }
  out.append(4, '\0');
  out.append(payload);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

struct PipelinedPhone::Impl {
  // Declared first and so destroyed last: the socket inside `ws` is registered with this context
  // and must go before it.
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::optional<Socket> ws;
  std::string inbox;                                 // server bytes not yet parsed
  std::map<std::uint64_t, Clock::time_point> pings;  // sent, not answered
  std::vector<double> rtt_us;
  std::uint64_t got_messages = 0;
  bool closed = false;
  // Keeps the first cause only, as later errors don't overwrite it. It is not reset between runs,
  // so after a failure the next stream() skips its sending loop and reports the same text.
  std::string failure;

  auto& raw() { return ws->next_layer(); }

  // Parses whole server frames out of `inbox` (server frames are not masked).
  void parse() {
    // `at` is the start of the first unparsed frame and moves only past complete ones. With 13
    // bytes holding a 10-byte pong and 3 bytes of the next frame, the pong is handled and the 3
    // bytes stay for the next read.
    std::size_t at = 0;
    for (;;) {
      if (inbox.size() - at < 2) break;
      const auto* p = reinterpret_cast<const std::uint8_t*>(inbox.data() + at);
      std::size_t header = 2, length = p[1] & 0x7f;
      if (length == 126) {
        if (inbox.size() - at < 4) break;
        length = (std::size_t(p[2]) << 8) | p[3];
        header = 4;
      } else if (length == 127) {
        if (inbox.size() - at < 10) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
        header = 10;
      }
      if (inbox.size() - at < header + length) break;
      const std::uint8_t opcode = p[0] & 0x0f;
      // The 8-byte payload is the id that add_ping copied in, in host byte order on both ways. An
      // id without an entry is dropped, which is how the keep-alive pong stays out of the samples.
      if (opcode == kPong && length == 8) {
        std::uint64_t id = 0;
        std::memcpy(&id, p + header, 8);
        if (auto it = pings.find(id); it != pings.end()) {
          rtt_us.push_back(micros(Clock::now() - it->second));
          pings.erase(it);
        }
      } else if (opcode == kBinary) {
        ++got_messages;
      } else if (opcode == kClose) {
        closed = true;
      }
      at += header + length;
    }
    // Erased once after the loop, since `p` points into `inbox` and removing each frame singly
    // would move the remaining bytes every time.
    inbox.erase(0, at);
  }

  asio::awaitable<void> reader() {
    char buffer[16384];
    for (;;) {
      auto [ec, n] =
          co_await raw().async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) {
        // A read error after a close frame is the expected end, so it is not recorded as a
        // failure. The test has to come before `closed` is set below.
        if (failure.empty() && !closed) failure = "read: " + ec.message();
        closed = true;
        co_return;
      }
      inbox.append(buffer, n);
      parse();
    }
  }

  // Runs the io_context until `done` or `deadline`.
  template <class Done>
  bool run_until(Done done, Clock::time_point deadline) {
    // Waits in slices of at most 5 ms and runs at most one handler per turn, so `done` is checked
    // after each. The final done() lets a condition met right at the deadline still count.
    while (!done() && !closed && !io.stopped() && Clock::now() < deadline) {
      io.run_one_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
    }
    return done();
  }
};

PipelinedPhone::PipelinedPhone(std::uint16_t port, const std::string& hello, bool await_reply)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  // The context must be configured before `ws` is emplaced, because OpenSSL copies these settings
  // into a connection when it creates it.
  SSL_CTX_set_min_proto_version(m.tls.native_handle(), TLS1_3_VERSION);
  m.tls.set_verify_mode(ssl::verify_none);
  m.ws.emplace(m.io, m.tls);
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto& tcp = boost::beast::get_lowest_layer(*m.ws);
  tcp.connect(endpoint);
  // Without this, Nagle's algorithm could hold back a small write until earlier data is
  // acknowledged, and the ping times would include that wait.
  tcp.socket().set_option(asio::ip::tcp::no_delay(true));
  m.ws->next_layer().handshake(ssl::stream_base::client);
  m.ws->handshake("127.0.0.1:" + std::to_string(port), "/v1");
  // Only queues the reader; it starts once something runs the io_context, for instance the wait
  // for the reply below.
  asio::co_spawn(m.io, m.reader(), asio::detached);
  if (!hello.empty()) {
    std::string bytes;
    append_frame(bytes, kBinary, hello);
    asio::write(m.raw(), asio::buffer(bytes));
  }
  if (await_reply && !m.run_until([&] { return m.got_messages > 0; }, Clock::now() + std::chrono::seconds(10))) {
    throw std::runtime_error("no answer to the hello: " + m.failure);
  }
}

PipelinedPhone::~PipelinedPhone() {
  boost::system::error_code ignored;
  boost::beast::get_lowest_layer(*impl_->ws).socket().close(ignored);
}

StreamResult PipelinedPhone::stream(const StreamPlan& plan) {
  Impl& m = *impl_;
  StreamResult result;
  std::mt19937_64 random(std::random_device{}());
  std::uniform_real_distribution<double> jitter(0.0, 2.0);  // mean 1: the mean interval stays
  // Scales the mean by a factor from 0 up to 2: a 10 ms plan gives gaps between 0 and 20 ms.
  const auto interval = [&] {
    return std::chrono::duration_cast<Clock::duration>(plan.ping_interval * jitter(random));
  };
  std::uint64_t next_id = 1;
  bool writing = false;
  std::string batch;
  std::string in_flight;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + plan.duration;
  Clock::time_point next_ping = start + interval();
  asio::steady_timer timer(m.io);
  std::size_t turn = 0;

  const auto add_ping = [&](Clock::time_point now) {
    std::string payload(8, '\0');
    const std::uint64_t id = next_id++;
    std::memcpy(payload.data(), &id, 8);
    append_frame(batch, kPing, payload);
    m.pings[id] = now;
  };
  // Call only while no write is in flight. `in_flight` has to stay untouched until the handler
  // clears `writing`, so new frames collect in `batch`; the swap also lets both strings reuse
  // their capacity.
  const auto write_batch = [&] {
    writing = true;
    std::swap(batch, in_flight);
    batch.clear();
    asio::async_write(m.raw(), asio::buffer(in_flight), [&](boost::system::error_code ec, std::size_t) {
      writing = false;
      if (ec && m.failure.empty()) m.failure = "write: " + ec.message();
    });
  };
  // True while a timer wait is pending. A read that wakes the loop early then doesn't arm a second
  // wait, and setting a new expiry would cancel the pending one.
  bool sleeping = false;
  while (m.failure.empty() && !m.closed) {
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    if (!writing) {
      std::size_t due = plan.frames_per_write;
      // With a rate, the frames due are those owed since the start less those sent, so time lost
      // to a slow write is caught up. At 1000 per second, 50 ms in with 30 sent, 20 are due,
      // capped by `frames_per_write`.
      if (plan.frames_per_second > 0) {
        const auto owed =
            static_cast<std::uint64_t>(std::chrono::duration<double>(now - start).count() * plan.frames_per_second);
        due = static_cast<std::size_t>(
            std::min<std::uint64_t>(owed > result.frames ? owed - result.frames : 0, plan.frames_per_write));
      }
      for (std::size_t i = 0; i < due; ++i, ++result.frames)
        append_frame(batch, kBinary, plan.frames[turn++ % plan.frames.size()]);
      if (now >= next_ping) {
        add_ping(now);
        // Advances from the planned time, not from `now`, so a late ping doesn't lower the average
        // rate. At most one ping joins each batch, behind its frames.
        next_ping += interval();
      }
      if (!batch.empty()) {
        write_batch();
      } else if (!sleeping) {
        // The moment the next frame is owed: with 30 sent at 1000 per second, 31 ms after the
        // start. The timer takes the earliest of this, the next ping and the end of the run.
        const auto next_frame = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                            double(result.frames + 1) / plan.frames_per_second));
        timer.expires_at(std::min({next_frame, next_ping, end}));
        sleeping = true;
        timer.async_wait([&](boost::system::error_code) { sleeping = false; });
      }
    }
    // Out of work: the server closed the connection and nothing is pending any more.
    if (m.io.run_one() == 0 && m.io.stopped()) break;
  }
  if (m.failure.empty() && m.closed) m.failure = "the server closed the connection";
  // The last frame, then a ping behind it: the server handles a connection's messages in order, so
  // its pong comes once every frame is handled.
  while (writing && m.io.run_one() > 0) {
  }
  // The wait's handler writes to the local `sleeping`, so it is cancelled and then run to
  // completion before this function can return.
  timer.cancel();
  while (sleeping && m.io.run_one() > 0) {
  }
  result.sending_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Whole rounds of the frames only, so that the moves cancel out.
  while (!plan.frames.empty() && turn % plan.frames.size() != 0) {
    append_frame(batch, kBinary, plan.frames[turn++ % plan.frames.size()]);
    ++result.frames;
  }
  if (!plan.last.empty()) {
    append_frame(batch, kBinary, plan.last);
    ++result.frames;
  }
  // add_ping takes its id from `next_id`, so this must be read first. The drain ping shares the
  // final batch with the leftover frames and `last`, and stands behind them.
  const std::uint64_t drain_id = next_id;
  add_ping(Clock::now());
  write_batch();
  m.run_until([&] { return !m.pings.contains(drain_id); }, Clock::now() + std::chrono::seconds(60));
  // The write handler refers to locals of this function, so it has to run before they go.
  while (writing && m.io.run_one() > 0) {
  }
  result.drained_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (m.pings.contains(drain_id) && m.failure.empty()) m.failure = "the last frames were not handled within 60 s";
  // Pongs come in the order of the pings: the drain ping's is the last, and it is not a sample.
  if (!m.pings.contains(drain_id) && !m.rtt_us.empty()) m.rtt_us.pop_back();
  result.rtt_us = std::move(m.rtt_us);
  m.rtt_us.clear();
  // Ids start again at 1 in the next run, so unanswered entries must not carry over.
  m.pings.clear();
  result.failure = m.failure;
  return result;
}

// Bypasses `pings` and waits for the write alone, not for the pong, which is read whenever the
// io_context next runs.
void PipelinedPhone::keep_alive() {
  Impl& m = *impl_;
  std::string bytes;
  append_frame(bytes, kPing, std::string(8, '\0'));  // id 0: never one of a run's pings
  bool written = false;
  asio::async_write(m.raw(), asio::buffer(bytes), [&](boost::system::error_code ec, std::size_t) {
    written = true;
    if (ec && m.failure.empty()) m.failure = "write: " + ec.message();
  });
  m.run_until([&] { return written; }, Clock::now() + std::chrono::seconds(5));
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Ranks count from 1: for 5 samples and 0.5, ceil(2.5) is 3, the third smallest. The clamp makes
  // fraction 0 give the smallest sample.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

}  // namespace halvo::bench
