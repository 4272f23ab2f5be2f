#pragma once
// The pieces of a phone's connection, written by hand so that a test can stop at any byte of its start:
// a plain TCP connection with send and receive limits, TLS on top of it, the ClientHello on its own,
// the WebSocket upgrade request and a client frame header. None of it checks what a real phone would;
// it only has to get the agent to a given point and then let go.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;

namespace halvo::testing {

// How the client lets go: an orderly FIN, or a reset (SO_LINGER 0) that the agent sees as ECONNRESET.
enum class CloseStyle { fin, reset };

// A TCP connection to 127.0.0.1. Every send and receive gives up after the limit it was opened with,
// so a silent agent cannot hold the test.
class RawConnection {
 public:
  // nullopt when the connection could not be made.
  static std::optional<RawConnection> open(std::uint16_t port, std::chrono::milliseconds io_limit);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&&) = delete;
  RawConnection(const RawConnection&) = delete;

  bool send(std::string_view bytes);
  // At most `max` bytes; empty when the agent closed the connection, nullopt on an error or time-out.
  std::optional<std::string> receive(std::size_t max);
  // Whether the agent ends the connection (end of stream or reset) within `limit`; what it sends
  // meanwhile is read and thrown away.
  bool wait_for_peer_close(std::chrono::milliseconds limit);
  void close(CloseStyle style);
  int fd() const { return fd_; }

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The ClientHello that a fresh TLS 1.2/1.3 client sends first, as bytes.
std::string client_hello();

// A TLS client over a RawConnection, certificate unchecked. The connection must outlive it.
class RawTls {
 public:
  explicit RawTls(RawConnection& connection);
  ~RawTls();
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool handshake();
  bool write(std::string_view bytes);
  // Reads until `terminator` has arrived (within `max` bytes); nullopt when it did not.
  std::optional<std::string> read_until(std::string_view terminator, std::size_t max);
  // Sends the TLS close_notify alert without waiting for the agent's.
  void close_notify();

 private:
  SSL* ssl_ = nullptr;
};

// A WebSocket upgrade request for /v1 that the agent accepts.
std::string upgrade_request(std::string_view host);

// The header of one final, masked, binary client frame that announces `payload_length` bytes.
std::string frame_header(std::uint64_t payload_length, const std::array<std::uint8_t, 4>& mask);

}  // namespace halvo::testing
