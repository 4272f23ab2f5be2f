#pragma once
// The messages waiting to be written to one phone, in the order they were put in. The queue is
// bounded so that a phone that stops reading costs a fixed amount of memory, and every writer of it
// waits a limited time for room, so that a stuck phone ends its connection instead of stalling it.
// Used only on the connection's thread.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/server/waiters.h"
#include "core/error.h"
#include "halvo/v1.pb.h"

namespace halvo::server {

class OutgoingQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 32;

  explicit OutgoingQueue(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // Whether a message still matters once the connection ends: a heartbeat tells a phone that is being
  // dropped nothing, and must not hold up the message that says why.
  enum class Kind { Kept, Expendable };

  // Appends one binary WebSocket message, waiting for room until `deadline`. Errors (kind Timeout,
  // resp. Io): "bağlantı gönderimi zaman aşımına uğradı" when there was no room in time, "bağlantı
  // kapandı" when the queue is closed.
  boost::asio::awaitable<core::Result<void>> push(std::string message, Clock::time_point deadline,
                                                  Kind kind = Kind::Kept);

  // The oldest message; nothing once the queue is closed and everything in it has been taken.
  boost::asio::awaitable<std::optional<std::string>> pop();

  // No more messages go in; those already in can still be taken, except the expendable ones, which
  // are dropped. Wakes every waiting coroutine.
  void close();

  bool closed() const { return closed_; }
  std::size_t size() const { return items_.size(); }

 private:
  std::size_t capacity_;
  bool closed_ = false;
  struct Item {
    std::string message;
    Kind kind = Kind::Kept;
  };
  std::deque<Item> items_;
  Waiters room_;
  Waiters arrivals_;
};

// Time allowed for room in the queue when the connection sends an envelope.
inline constexpr std::chrono::seconds kSendLimit{2};

// Encodes `envelope` and queues it as one binary message, waiting at most `limit` for room.
boost::asio::awaitable<core::Result<void>> send(OutgoingQueue& queue, const v1::Envelope& envelope,
                                                std::chrono::steady_clock::duration limit = kSendLimit);

// A heartbeat: protocol version 1, seq 0 (heartbeats are outside the session's numbering) and the
// wall-clock time in Unix milliseconds.
v1::Envelope heartbeat_envelope(std::uint64_t unix_ms);

}  // namespace halvo::server
