// The reopen request over a Unix stream socket in the data directory.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "agent/reopen/reopen_request.h"
#include "agent/state/interface_flags.h"
#include "core/log.h"

namespace halvo::reopen {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "halvo::reopen";
// The line feed belongs to both constants because read_line keeps it, so a whole line can be
// compared directly and a cut one never matches.
constexpr std::string_view kRequest = "reopen\n";
constexpr std::string_view kAnswer = "ok\n";
// A caller that neither asks nor reads its answer in this time is dropped.
constexpr int kIoTimeoutSeconds = 2;
// The longest request line of any kind ("answer" with a 20-digit number and "yes").
constexpr std::size_t kLongestRequest = 64;

// A Unix socket name has a fixed room; a longer data directory gets no socket.
bool socket_address(const fs::path& data_dir, sockaddr_un& address) {
  const std::string path = (data_dir / kSocketName).string();
  address = {};
  address.sun_family = AF_UNIX;
  // One byte is kept for the closing zero, which the copy below includes. Linux has 108 bytes
  // here, so a path of 107 characters fits and one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A read that runs out of time returns -1, which ends read_line with whatever had arrived.
void set_timeouts(int fd) {
  timeval limit{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Reads at most `longest` bytes, up to the first line feed.
std::string read_line(int fd, std::size_t longest = kLongestRequest) {
  // End of stream, an error, a timeout and the length limit all end the loop in the same way.
  // Callers tell a complete line by its final line feed.
  std::string line;
  char c = 0;
  while (line.size() < longest && ::read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// The kernel supplies the peer's credentials, so the caller cannot choose them. A failed lookup
// counts as another user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

class SocketListener final : public Listener {
 public:
  // Takes over the three descriptors, which the destructor closes. `flags` is held by reference
  // and must outlive the listener. The thread starts in the body, once all the members it reads
  // are set.
  SocketListener(int socket_fd, int stop_read, int stop_write, fs::path path, state::InterfaceFlags& flags,
                 Handler handler)
      : socket_(socket_fd),
        stop_read_(stop_read),
        stop_write_(stop_write),
        path_(std::move(path)),
        flags_(flags),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }

  // The byte in the pipe wakes the poll, and the join waits for a caller still being answered. The
  // descriptors are closed only after that, since the thread uses them until it ends.
  ~SocketListener() override {
    (void)!::write(stop_write_, "x", 1);
    thread_.join();
    ::close(socket_);
    ::close(stop_read_);
    ::close(stop_write_);
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      // A poll interrupted by a signal is simply repeated.
      if (::poll(fds, 2, -1) < 0) continue;
      // The stop pipe is looked at before the socket, so a connection waiting at shutdown is not
      // accepted.
      if (fds[1].revents != 0) return;
      const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Callers are served one after another on this thread, so a slow handler holds up those
      // behind it.
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    set_timeouts(client);
    if (!same_user(client)) return;
    const std::string line = read_line(client);
    // The reopen request is handled before the handler is consulted, so it works without one and a
    // handler never sees it.
    if (line == kRequest) {
      flags_.request_reopen();
      log::info(kTarget, "ana pencereyi açma isteği alındı");
      (void)!::write(client, kAnswer.data(), kAnswer.size());
      return;
    }
    // An incomplete line is dropped without an answer. The check also proves the line is not
    // empty, which the subtraction below relies on.
    if (!handler_ || !line.ends_with('\n')) return;
    const auto reply = handler_(std::string_view(line).substr(0, line.size() - 1));
    if (!reply) return;
    const std::string out = *reply + "\n";
    (void)!::send(client, out.data(), out.size(), MSG_NOSIGNAL);
  }

  int socket_;
  int stop_read_;
  int stop_write_;
  fs::path path_;
  state::InterfaceFlags& flags_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace

// Sends one line and returns the one that comes back, without its line feed. An empty answer gives
// an empty string, while nothing at all means that the connection, the sending or the reading
// failed.
std::optional<std::string> exchange(const fs::path& data_dir, std::string_view line, std::size_t longest) {
  sockaddr_un address;
  if (!socket_address(data_dir, address)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  set_timeouts(fd);
  std::optional<std::string> reply;
  const std::string out = std::string(line) + "\n";
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
    // The extra byte is for the line feed. With `longest` 10, ten characters and the line feed fit
    // in the 11 bytes; an eleventh character takes the place of the line feed and the answer is
    // rejected.
    std::string got = read_line(fd, longest + 1);
    if (got.ends_with('\n')) reply = got.substr(0, got.size() - 1);
  }
  ::close(fd);
  return reply;
}

bool request(const fs::path& data_dir) {
  sockaddr_un address;
  if (!socket_address(data_dir, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size())) {
    // Being connected is not enough: the agent must send the exact answer, which it does after
    // setting the reopen flag.
    answered = read_line(fd) == kAnswer;
  }
  ::close(fd);
  return answered;
}

std::unique_ptr<Listener> listen(const fs::path& data_dir, state::InterfaceFlags& flags, Handler handler) {
  sockaddr_un address;
  if (!socket_address(data_dir, address)) {
    log::warn(kTarget, "pencere isteği soketi açılamadı", {{"error", "path too long"}});
    return nullptr;
  }
  // The caller holds the instance lock, so a socket file left here belongs to an agent that is gone.
  ::unlink(address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int stop[2] = {-1, -1};
  // The steps run in order and stop at the first failure. The pipe comes last, so a failure leaves
  // at most the socket to close.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    // The error text is taken before close, which may change errno.
    log::warn(kTarget, "pencere isteği soketi açılamadı", {{"error", std::strerror(errno)}});
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketListener>(fd, stop[0], stop[1], fs::path(address.sun_path), flags, std::move(handler));
}

}  // namespace halvo::reopen
