/*
 * Keeps one read, one write and one heartbeat timer going on the stream, each handler starting the
 * next operation of its kind. The handlers run only while run_until or the destructor runs the
 * io_context, so they share the members without locks. Heartbeats go through the same queue as the
 * caller's messages, which keeps writes from overlapping. The first read or write error is
 * recorded and makes ended() true. The stream must exist and be upgraded before start().
 */
#include "link.h"

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "messages.h"
#include "protocol/envelope.h"

namespace halvo::phone {

Link::Link() = default;

Link::~Link() {
  // Let the aborted operations finish while every member they touch still exists.
  drop();
  // A context that ran out of work stays stopped, and run_for would then return at once without
  // running the aborted handlers.
  io.restart();
  io.run_for(std::chrono::milliseconds(200));
}

bool Link::run_until(const std::function<bool()>& done, Clock::time_point deadline) {
  // The condition is tested before the clock, so a wait whose deadline has already passed still
  // succeeds when there is nothing to wait for.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (io.stopped()) io.restart();
    // A result of 0 means either the deadline or no work left; only the second leaves the context
    // stopped.
    if (io.run_one_until(deadline) == 0 && io.stopped()) return done();
  }
  return true;
}

void Link::start(std::chrono::milliseconds heartbeat_interval) {
  // Beast calls this from within a pending read, so pongs and the close reason are collected only
  // while the read loop is alive.
  ws->control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
    if (kind == websocket::frame_type::close) {
      const auto& reason = ws->reason();
      close_reason_ = "closed by the agent (code " + std::to_string(reason.code) + ")";
      if (!reason.reason.empty()) close_reason_ += ": " + std::string(reason.reason.data(), reason.reason.size());
    }
  });
  read_next();
  if (heartbeat_interval.count() > 0) {
    heartbeat_interval_ = heartbeat_interval;
    heartbeat_timer_.emplace(io);
    // Zero delay sends the first heartbeat as soon as the link runs; later ones follow at the
    // interval.
    heartbeat_after(std::chrono::milliseconds(0));
  }
}

void Link::heartbeat_after(std::chrono::milliseconds delay) {
  heartbeat_timer_->expires_after(delay);
  heartbeat_timer_->async_wait([this](const ErrorCode& ec) {
    if (ec || ended()) return;
    enqueue(Kind::binary, protocol::encode(Messages::heartbeat(unix_ms_now())));
    heartbeat_after(heartbeat_interval_);
  });
}

void Link::read_next() {
  ws->async_read(read_buffer_, [this](const ErrorCode& ec, std::size_t) {
    if (ec) {
      read_error_ = ec;
      return;
    }
    if (ws->got_binary()) {
      inbox.push_back(boost::beast::buffers_to_string(read_buffer_.data()));
    } else {
      ++texts;
    }
    // Each read appends to the buffer, so without this the next message would begin with the
    // previous one.
    read_buffer_.clear();
    read_next();
  });
}

std::uint64_t Link::enqueue(Kind kind, std::string data) {
  // Tickets start at 1 while written_ starts at 0, so a new ticket never looks written. With no
  // current_ the writer is idle and must be started here; otherwise on_written picks the message
  // up.
  outgoing_.push_back({++queued_, kind, std::move(data)});
  if (!current_) write_next();
  return queued_;
}

void Link::write_next() {
  if (outgoing_.empty() || write_error_) return;
  // current_ owns the data while the write refers to it, and marks the writer as busy. After a
  // write error nothing more is taken from the queue.
  current_ = std::move(outgoing_.front());
  outgoing_.pop_front();
  auto done = [this](const ErrorCode& ec, auto&&...) { on_written(ec); };
  switch (current_->kind) {
    case Kind::binary:
    case Kind::text:
      ws->binary(current_->kind == Kind::binary);
      ws->async_write(net::buffer(current_->data), done);
      break;
    case Kind::ping: {
      websocket::ping_data payload;
      // ping_data holds at most 125 bytes and assign throws beyond that; Client::ping checks the
      // length first.
      payload.assign(current_->data.data(), current_->data.size());
      ws->async_ping(payload, done);
      break;
    }
    case Kind::close: ws->async_close(websocket::close_code::normal, done); break;
  }
}

void Link::on_written(const ErrorCode& ec) {
  const bool closing = current_ && current_->kind == Kind::close;
  if (ec && !closing) {
    // A close ends with an error when the agent drops the connection instead of answering; that is
    // the expected outcome, not a failed write.
    write_error_ = ec;
    current_.reset();
    return;
  }
  written_ = current_->ticket;
  current_.reset();
  write_next();
}

void Link::drop() {
  if (heartbeat_timer_) heartbeat_timer_->cancel();
  // There is no stream yet when connecting failed at name resolution. Socket errors are ignored,
  // so dropping a second time, as the destructor does after close(), does no harm.
  if (!ws) return;
  ErrorCode ignored;
  auto& socket = boost::beast::get_lowest_layer(*ws);
  socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

std::string Link::ended_detail() const {
  // The close frame comes first because the read error that follows it says less about why the
  // agent ended the connection.
  if (!close_reason_.empty()) return close_reason_;
  if (read_error_) return read_error_->message();
  if (write_error_) return "write failed: " + write_error_->message();
  return {};
}

}  // namespace halvo::phone
