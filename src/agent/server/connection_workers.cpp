// The writer, the heartbeat and the reader: the tasks that run beside a connection's loop.

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "agent/server/connection_state.h"
#include "agent/state/time.h"
#include "agent/system/diagnostics.h"
#include "protocol/envelope.h"

namespace halvo::server {
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// An orderly end of the stream: the closing handshake, or the phone's end of the TCP stream (with or
// without the TLS close alert, which phones often skip). A reset is a failed read, not an end.
bool stream_ended(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == boost::beast::http::error::end_of_stream ||
         ec == asio::ssl::error::stream_truncated;
}

}  // namespace

asio::awaitable<void> Connection::writer(std::shared_ptr<Connection> self) {
  self->thread_.check();
  for (;;) {
    std::optional<std::string> message = co_await self->queue_.pop();
    if (!message) co_return;  // closed and drained
    // The write below starts before this turn ends: an ending that waits for the queue to empty knows
    // that its message has gone to the socket.
    if (self->queue_.size() == 0) self->tasks_.notify_all();
    if (!co_await self->write(*message)) co_return;
  }
}

asio::awaitable<bool> Connection::write(const std::string& message) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(executor_, options_.write);
  // Named before the co_await: g++ 12 destroys some temporaries of a co_await expression twice.
  auto writing = ws_.async_write(asio::buffer(message), kTuple);
  auto waiting = limit.async_wait(kTuple);
  auto first = std::move(writing) || std::move(waiting);
  auto outcome = co_await std::move(first);
  if (outcome.index() != 0) co_return false;  // too slow: the write was abandoned, the stream is done
  co_return !std::get<0>(std::get<0>(outcome));
}

asio::awaitable<void> Connection::heartbeat(std::shared_ptr<Connection> self) {
  self->thread_.check();
  while (!self->stopping_) {
    const std::string beat = protocol::encode(heartbeat_envelope(state::unix_ms_now()));
    // Heartbeats wait for room as long as needed; a full queue is the writer's time-out to report.
    auto queued = co_await self->queue_.push(beat, Clock::time_point::max(), OutgoingQueue::Kind::Expendable);
    if (!queued) co_return;
    const Clock::time_point next = Clock::now() + self->options_.heartbeat;
    while (!self->stopping_ && Clock::now() < next) co_await self->heartbeat_stop_.wait_until(next);
  }
}

// One message at a time: the next read starts once the loop has taken this one (take_item), so input
// is handled in order and the buffer is reused. Reads chain through plain handlers on the connection's
// thread, not a coroutine that waits for its turn: a message costs no wake-up of a reader.
void Connection::read_next() {
  if (stopping_) {
    end_reading();
    return;
  }
  reading_ = true;
  read_buffer_.clear();
  ws_.async_read(read_buffer_, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    self->thread_.check();
    self->on_read(ec);
  });
}

void Connection::on_read(const boost::system::error_code& ec) {
  reading_ = false;
  if (stopping_) {
    end_reading();
    return;
  }
  arrived_ = diagnostics::capture_active(context_->diagnostics.get()) ? std::optional<Clock::time_point>(Clock::now())
                                                                      : std::nullopt;
  if (!ec) {
    // Text reaches the WebSocket layer as binary (see ControlStream); the stream knows which it was.
    // Its mark is taken for every message, whatever the WebSocket layer says.
    const bool text = ws_.next_layer().pop_was_text();
    item_ = text || ws_.got_text() ? Item::Text : Item::Binary;
  } else {
    item_ = stream_ended(ec) ? Item::PeerClosed : Item::ReadFailed;
    end_reading();
  }
  // A plain completion handler that is done here: the loop may take the message on this stack.
  wake_.resume();
}

void Connection::end_reading() {
  reader_ended_ = true;
  wake_.notify();
  tasks_.notify_all();
}

void Connection::watch_control_frames() {
  // Beast answers pings itself while a read is in progress; every control frame from the phone still
  // counts as a sign of life. A close frame ends the connection here and now: left to the read, it
  // would wait for the phone's end of the TLS stream, holding the session for as long as the phone
  // keeps its TCP connection open.
  ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
    thread_.check();
    ws_.next_layer().control_handled();
    if (kind != websocket::frame_type::close) {
      idle_deadline_ = Clock::now() + options_.idle;
      return;
    }
    peer_closed_ = true;
    wake_.notify();
  });
}

}  // namespace halvo::server
