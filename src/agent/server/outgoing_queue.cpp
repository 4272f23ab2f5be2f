/*
 * Coroutines pass encoded messages through one deque: push() sleeps on room_ while it is full,
 * pop() sleeps on arrivals_ while it is empty, and either wakes the other side after changing it.
 */
#include "agent/server/outgoing_queue.h"

#include <utility>

#include "protocol/envelope.h"

namespace halvo::server {
namespace asio = boost::asio;

asio::awaitable<core::Result<void>> OutgoingQueue::push(std::string message, Clock::time_point deadline, Kind kind) {
  for (;;) {
    if (closed_) co_return core::fail(core::ErrorKind::Io, "bağlantı kapandı");
    if (items_.size() < capacity_) {
      items_.push_back(Item{std::move(message), kind});
      arrivals_.notify_all();
      co_return core::Result<void>{};
    }
    // Tested after the room check, so a push whose deadline has already passed still succeeds when
    // a place is free.
    if (Clock::now() >= deadline) {
      co_return core::fail(core::ErrorKind::Timeout, "bağlantı gönderimi zaman aşımına uğradı");
    }
    // Waking guarantees no place: another writer may have filled it or close() may have run, so
    // the loop tests everything again.
    co_await room_.wait_until(deadline);
  }
}

asio::awaitable<std::optional<std::string>> OutgoingQueue::pop() {
  for (;;) {
    if (!items_.empty()) {
      std::string message = std::move(items_.front().message);
      items_.pop_front();
      room_.notify_all();
      co_return message;
    }
    // Reached only with an empty deque, so kept messages are drained before the reader is told to
    // stop.
    if (closed_) co_return std::nullopt;
    co_await arrivals_.wait_until(Clock::time_point::max());
  }
}

void OutgoingQueue::close() {
  closed_ = true;
  std::erase_if(items_, [](const Item& item) { return item.kind == Kind::Expendable; });
  room_.notify_all();
  arrivals_.notify_all();
}

asio::awaitable<core::Result<void>> send(OutgoingQueue& queue, const v1::Envelope& envelope,
                                         std::chrono::steady_clock::duration limit) {
  co_return co_await queue.push(protocol::encode(envelope), std::chrono::steady_clock::now() + limit);
}

v1::Envelope heartbeat_envelope(std::uint64_t unix_ms) {
  v1::Envelope envelope;
  envelope.set_protocol_version(1);
  envelope.set_seq(0);
  envelope.mutable_heartbeat()->set_unix_ms(unix_ms);
  return envelope;
}

}  // namespace halvo::server
