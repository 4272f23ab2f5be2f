/*
 * Builds a client connection to the agent in separate layers, so that a test can stop between any
 * two steps. RawConnection owns the socket and its time limits, and RawTls runs OpenSSL over the
 * same descriptor, with handshake() before write() and read_until(). The free functions only
 * produce bytes: client_hello() for the bare socket, upgrade_request() and frame_header() for
 * whichever layer the test sends them through. Failures come back as false or nullopt, and the
 * test decides what they mean.
 */
#include "app/churn_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace halvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One context for every client in the process; OpenSSL allows sharing it between threads once set up.
SSL_CTX* client_context() {
  // A static local is set up once even when several threads arrive together, so every caller sees
  // a finished context.
  static SSL_CTX* const context = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return ctx;
  }();
  return context;
}

// Splits the limit into seconds and microseconds: 1500 ms gives 1 s and 500000 µs. A limit of zero
// would mean no limit at all to the socket options.
timeval as_timeval(std::chrono::milliseconds limit) {
  return {static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
}

}  // namespace

std::optional<RawConnection> RawConnection::open(std::uint16_t port, std::chrono::milliseconds io_limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Owns the descriptor from here on, so the early return after a failed connect closes it too.
  // The limits are set before connect, which on Linux the send limit bounds as well.
  RawConnection connection(fd);
  const timeval limit = as_timeval(io_limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Each piece goes out as soon as it is written, so that the agent sees the cut where the test made it.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  return connection;
}

RawConnection::~RawConnection() { close(CloseStyle::fin); }

// The source is left with -1, which close() ignores, so the descriptor is closed only once.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// connection closed by the agent into an error instead of a SIGPIPE that would end the test. After
// false, part of the bytes may already have gone out.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `max` must be above zero: a read of no bytes also returns an empty string, which callers take
// for the end of the connection.
std::optional<std::string> RawConnection::receive(std::size_t max) {
  std::string buffer(max, '\0');
  ssize_t n;
  do {
    n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

bool RawConnection::wait_for_peer_close(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char sink[4096];
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    pollfd ready{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The remaining time is cut down to whole milliseconds, so 0.4 ms becomes 0 and poll would
    // return at once, over and over. Adding one makes it sleep instead.
    if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    // MSG_DONTWAIT keeps a read that finds nothing from blocking for the socket's own limit, which
    // may be longer than the time left here.
    const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
  }
  return false;
}

void RawConnection::close(CloseStyle style) {
  if (fd_ < 0) return;
  if (style == CloseStyle::reset) {
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset
    // instead of a FIN.
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(std::exchange(fd_, -1));
}

std::string client_hello() {
  // A client on memory buffers writes its first flight and then waits for the server; that flight
  // is the ClientHello.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(client_context()), SSL_free);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The SSL object now owns both buffers and frees them with itself, so they are not freed here.
  SSL_set_bio(ssl.get(), in, out);
  (void)SSL_connect(ssl.get());
  // The pointer leads into the output buffer, so the bytes are copied into a string before the SSL
  // object goes.
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// SSL_set_fd does not hand over the descriptor: freeing the SSL object leaves it open, and the
// RawConnection still decides between FIN and reset.
RawTls::RawTls(RawConnection& connection) : ssl_(SSL_new(client_context())) { SSL_set_fd(ssl_, connection.fd()); }

RawTls::~RawTls() { SSL_free(ssl_); }

bool RawTls::handshake() { return SSL_connect(ssl_) == 1; }

bool RawTls::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  std::size_t written = 0;
  return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size();
}

// The whole text is searched after each read, so a terminator split over two reads is found. Bytes
// that arrived behind the terminator in the same read are returned with it.
std::optional<std::string> RawTls::read_until(std::string_view terminator, std::size_t max) {
  std::string text;
  char buffer[1024];
  while (text.find(terminator) == std::string::npos) {
    std::size_t n = 0;
    if (text.size() >= max || SSL_read_ex(ssl_, buffer, sizeof buffer, &n) != 1) return std::nullopt;
    text.append(buffer, n);
  }
  return text;
}

void RawTls::close_notify() { (void)SSL_shutdown(ssl_); }

// The key can be the same for every request because nothing here checks the agent's answer to it.
// `host` goes in as given, and the blank line at the end completes the request.
std::string upgrade_request(std::string_view host) {
  std::string request = "GET /v1 HTTP/1.1\r\nHost: ";
  request += host;
  request +=
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  return request;
}

// The length takes the shortest of three forms. 5 gives 82 85; 300 gives 82 FE 01 2C; 70000 gives
// 82 FF 00 00 00 00 00 01 11 70. The four mask bytes follow, so the headers are 6, 8 and 14 bytes
// long. The payload is the caller's to mask and send, or to leave out.
std::string frame_header(std::uint64_t payload_length, const std::array<std::uint8_t, 4>& mask) {
  std::string header;
  header += static_cast<char>(0x82);  // FIN, binary
  constexpr std::uint8_t masked = 0x80;
  if (payload_length < 126) {
    header += static_cast<char>(masked | payload_length);
  } else if (payload_length <= 0xFFFF) {
    header += static_cast<char>(masked | 126);
    // The most significant byte goes first, as WebSocket lengths are in network byte order.
    for (int shift = 8; shift >= 0; shift -= 8) header += static_cast<char>((payload_length >> shift) & 0xFF);
  } else {
    header += static_cast<char>(masked | 127);
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((payload_length >> shift) & 0xFF);
  }
  for (const std::uint8_t byte : mask) header += static_cast<char>(byte);
  return header;
}

}  // namespace halvo::testing
