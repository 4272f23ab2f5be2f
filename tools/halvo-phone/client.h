#pragma once
// A reference phone: one TLS WebSocket connection to the agent, used through blocking calls that each
// take a time limit.
//
// All network work runs on a private io_context that only the calling thread runs, inside the calls
// of this class. While a call waits, the client keeps the connection alive the way a phone does: it
// sends a heartbeat every `heartbeat_interval`, answers pings, and collects whatever the agent sends.
// Between calls nothing runs, so a caller that must sit idle longer than the agent's 8-second idle
// limit calls wait(). A Client is used by one thread at a time; separate Clients are independent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "halvo/v1.pb.h"
#include "messages.h"

namespace halvo::phone {

using std::chrono::milliseconds;

inline constexpr std::uint16_t kDefaultPort = 47621;

enum class TlsVersions { any, tls12_only, tls13_only };  // any: 1.2 or 1.3

struct ConnectOptions {
  std::string path = "/v1";
  std::optional<std::string> origin;  // sent as the Origin header when set
  std::string server_name;            // SNI host name; empty sends none
  // Expected SHA-256 of the agent's certificate (DER), 64 hexadecimal characters; empty accepts any
  // certificate. The chain is never verified: the agent's certificate is self-signed.
  std::string fingerprint;
  TlsVersions tls = TlsVersions::any;
  milliseconds connect_timeout{5000};     // TCP, TLS and the upgrade together
  milliseconds write_timeout{2000};       // per send()
  milliseconds heartbeat_interval{2000};  // 0 sends no heartbeats
  std::size_t read_message_max = 1 << 20;
};

// What a connection or a conversation with the agent failed with. Besides the error, it keeps what
// the agent said: its ProtocolError, the reason of its SessionEnd, or the status and body of a refused
// WebSocket upgrade.
struct Failure {
  Failure(core::Error e) : error(std::move(e)) {}  // NOLINT: implicit, so errors convert

  core::Error error;
  std::optional<v1::ProtocolError> refusal;
  std::string end_reason;
  int http_status = 0;  // 0 when the upgrade was not refused by an HTTP answer
  std::string http_body;
  std::string peer_fingerprint;  // set once the TLS handshake completed

  // The agent's own sentence when it refused, otherwise the error's full text.
  std::string message() const;
};

template <class T>
using Outcome = core::Expected<T, Failure>;

enum class Heartbeats { skip, keep };

class Link;  // the network side, kept out of this header so that users do not compile Beast

class Client {
 public:
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // SHA-256 of the agent's certificate (DER), 64 lower-case hexadecimal characters.
  const std::string& peer_fingerprint() const;

  // Builders numbered for this connection.
  Messages& messages() { return messages_; }

  // One binary WebSocket message holding the encoded envelope.
  core::Result<void> send(const v1::Envelope& envelope);
  core::Result<void> send_bytes(std::string_view bytes);  // one binary message, as given
  core::Result<void> send_text(std::string_view text);    // one text message
  // Sends a ping; its pong shows up in pongs() during a later call.
  core::Result<void> ping(std::string_view payload = {});
  // A ping with a payload of its own, and the wait for its pong. The agent handles a connection's
  // messages in order, so on success everything sent before has been handled.
  core::Result<void> round_trip(milliseconds timeout);

  // The next envelope from the agent. Heartbeats are counted and, with Heartbeats::skip, not
  // returned. Errors: Timeout when nothing came in time; Decode for bytes that are not an envelope;
  // Io when the connection has ended (then closed() is true).
  core::Result<v1::Envelope> receive(milliseconds timeout, Heartbeats heartbeats = Heartbeats::skip);
  // Services the connection for `duration` (heartbeats, pongs, collecting messages) without taking
  // anything; returns early if the connection ends.
  void wait(milliseconds duration);

  // Sends a close frame and waits up to `timeout` for the agent to drop the connection.
  void close(milliseconds timeout = milliseconds(1000));

  // Whether the connection has ended (read or write failed, or the agent closed it). Messages that
  // arrived before the end can still be received.
  bool closed() const;
  std::string closed_detail() const;  // how it ended, for messages
  std::size_t heartbeats_received() const;
  std::size_t texts_received() const;
  const std::vector<std::string>& pongs() const;

 private:
  friend Outcome<Client> connect(std::string_view, std::uint16_t, const ConnectOptions&);
  explicit Client(std::unique_ptr<Link> link, ConnectOptions options);

  std::unique_ptr<Link> link_;
  ConnectOptions options_;
  Messages messages_;
};

// TCP to host:port, TLS, then the WebSocket upgrade, all within options.connect_timeout.
Outcome<Client> connect(std::string_view host, std::uint16_t port, const ConnectOptions& options = {});

// "host", "host:port" -> host and port (kDefaultPort when absent); nullopt for a bad port or an
// empty host.
std::optional<std::pair<std::string, std::uint16_t>> parse_endpoint(std::string_view text);

}  // namespace halvo::phone
