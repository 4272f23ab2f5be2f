/*
 * Turns the asynchronous Link into blocking calls: a send queues a frame and runs the link until
 * the writer has passed it, and a receive runs the link until its inbox holds something. These
 * waits also stop when the connection ends, so after each one the code looks at the link again to
 * learn which case it was. The inbox, pongs and counters live in the Link and are filled by its
 * handlers while a call runs it. parse_endpoint stands apart and only splits text.
 */
#include "client.h"

#include <charconv>
#include <utility>

#include "core/crypto.h"
#include "link.h"
#include "protocol/envelope.h"

namespace halvo::phone {
namespace {

core::Error closed_error(const Link& link) {
  return core::Error(core::ErrorKind::Io, "connection ended: " + link.ended_detail());
}

core::Error timeout_error(std::string_view what, milliseconds limit) {
  return core::Error(core::ErrorKind::Timeout, std::string(what) + " within " + std::to_string(limit.count()) + " ms");
}

// Tickets rise by one per queued message and are written in order, so reaching this ticket means
// everything queued earlier, heartbeats included, has gone out too. On a timeout the message stays
// in the link's queue and a later call may still write it, so repeating the send can deliver it
// twice.
core::Result<void> write_and_wait(Link& link, Link::Kind kind, std::string_view data, milliseconds limit) {
  const auto ticket = link.enqueue(kind, std::string(data));
  if (!link.run_until([&] { return link.written() >= ticket || link.ended(); }, Clock::now() + limit)) {
    return core::fail(timeout_error("message not written", limit));
  }
  // The wait also succeeds when the link ended. The ticket decides: a message written just before
  // the end still counts as sent.
  if (link.written() < ticket) return core::fail(closed_error(link));
  return {};
}

}  // namespace

std::string Failure::message() const {
  if (refusal) return refusal->message();
  return error.full_text();
}

Client::Client(std::unique_ptr<Link> link, ConnectOptions options)
    : link_(std::move(link)), options_(std::move(options)) {}
// The destructor and the moves are defaulted here because unique_ptr needs the complete Link,
// which the header only declares. A moved-from Client holds a null link_, which the methods below
// dereference without a check.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const std::string& Client::peer_fingerprint() const { return link_->fingerprint; }

core::Result<void> Client::send(const v1::Envelope& envelope) { return send_bytes(protocol::encode(envelope)); }

core::Result<void> Client::send_bytes(std::string_view bytes) {
  return write_and_wait(*link_, Link::Kind::binary, bytes, options_.write_timeout);
}

core::Result<void> Client::send_text(std::string_view text) {
  return write_and_wait(*link_, Link::Kind::text, text, options_.write_timeout);
}

core::Result<void> Client::ping(std::string_view payload) {
  // A control frame holds at most 125 bytes of payload.
  if (payload.size() > 125) return core::fail(core::ErrorKind::Other, "ping payload longer than 125 bytes");
  return write_and_wait(*link_, Link::Kind::ping, payload, options_.write_timeout);
}

core::Result<void> Client::round_trip(milliseconds timeout) {
  const std::string payload = "sync-" + core::hex_encode(core::random_bytes(8));
  // Taken before the ping goes out, because the pong may already arrive while ping() is still
  // waiting for its write.
  const auto seen = link_->pongs.size();
  if (auto sent = ping(payload); !sent) return sent;
  auto answered = [&] {
    for (auto i = seen; i < link_->pongs.size(); ++i) {
      if (link_->pongs[i] == payload) return true;
    }
    return false;
  };
  // The limit starts only after ping() has returned, so with a 2000 ms write_timeout and a 3000 ms
  // timeout the call can last about 5 seconds. answered() is asked again because the wait also
  // stops when the link ends.
  if (link_->run_until([&] { return answered() || link_->ended(); }, Clock::now() + timeout) && answered()) {
    return {};
  }
  if (link_->ended()) return core::fail(closed_error(*link_));
  return core::fail(timeout_error("no pong", timeout));
}

core::Result<v1::Envelope> Client::receive(milliseconds timeout, Heartbeats heartbeats) {
  // Fixed once for the whole call, so skipped heartbeats do not extend the wait.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    link_->run_until([&] { return !link_->inbox.empty() || link_->ended(); }, deadline);
    // The inbox is looked at before the end of the connection, so messages that arrived earlier
    // are still handed out. With a zero timeout this takes a waiting message without running the
    // network.
    if (link_->inbox.empty()) {
      if (link_->ended()) return core::fail(closed_error(*link_));
      return core::fail(timeout_error("no message", timeout));
    }
    // The message leaves the inbox before it is decoded, so one that fails to decode does not
    // block the next call.
    std::string bytes = std::move(link_->inbox.front());
    link_->inbox.pop_front();
    auto envelope = protocol::decode(bytes);
    if (!envelope) return core::fail(std::move(envelope.error()).wrap(core::ErrorKind::Decode, "undecodable message"));
    if (envelope->has_heartbeat()) {
      // Counted when taken from the inbox, not on arrival; heartbeats still queued there are
      // missing from heartbeats_received().
      ++link_->heartbeats;
      if (heartbeats == Heartbeats::skip) continue;
    }
    return envelope;
  }
}

void Client::wait(milliseconds duration) {
  link_->run_until([&] { return link_->ended(); }, Clock::now() + duration);
}

void Client::close(milliseconds timeout) {
  if (!link_->ended()) {
    // The close frame takes its turn behind messages still queued. drop() below runs whether or
    // not the agent answers in time.
    link_->enqueue(Link::Kind::close, {});
    link_->run_until([&] { return link_->ended(); }, Clock::now() + timeout);
  }
  link_->drop();
}

bool Client::closed() const { return link_->ended(); }
std::string Client::closed_detail() const { return link_->ended_detail(); }
std::size_t Client::heartbeats_received() const { return link_->heartbeats; }
std::size_t Client::texts_received() const { return link_->texts; }
const std::vector<std::string>& Client::pongs() const { return link_->pongs; }

std::optional<std::pair<std::string, std::uint16_t>> parse_endpoint(std::string_view text) {
  // Without a colon, substr(0, npos) keeps the whole text as host: "desk" gives "desk" and 47621,
  // "desk:5000" gives "desk" and 5000.
  const auto colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  std::uint16_t port = kDefaultPort;
  if (colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Rejects "desk:" (no digits), "desk:70000" (too large for 16 bits), "desk:80x" (text left
    // after the number) and port 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return std::pair{std::string(host), port};
}

}  // namespace halvo::phone
