/*
 * Sends one command to sway and judges it by the reply. sway_command() opens a new connection for
 * each command, writes the framed message, reads the 14-byte reply header and then the payload it
 * announces, and searches that text for a failed result. The helpers turn partial transfers into
 * whole ones and report errors as false.
 */
#include "input/linux/wayland/wlroots/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace halvo::input::wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kRunCommand = 0;
// A command's reply is a short JSON array; anything larger is not the reply we asked for.
constexpr std::uint32_t kReplyLimit = 64 * 1024;
// Sway answers at once; a sway that hangs must not hold the phone's input for long.
constexpr int kReplyTimeoutMs = 500;

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    // The timeout starts anew for each chunk, so it limits silence, not the whole read.
    if (::poll(&p, 1, kReplyTimeoutMs) <= 0) return false;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

int connect_sway() {
  const char* path = std::getenv("SWAYSOCK");
  sockaddr_un address{};
  // ">=" keeps room for the terminating null that strcpy writes.
  if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool sway_command(std::string_view command) {
  const int fd = connect_sway();
  if (fd < 0) return false;
  // kMagic has no terminator, so its size is passed. "workspace next_on_output" (24 bytes) makes a
  // message of 6 + 8 + 24 = 38 bytes.
  std::string message(kMagic, sizeof kMagic);
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(command.size()), kRunCommand};
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message.append(command);
  char reply_header[sizeof kMagic + 8];
  bool ok = send_all(fd, message) && read_all(fd, reply_header, sizeof reply_header) &&
            std::memcmp(reply_header, kMagic, sizeof kMagic) == 0;
  if (ok) {
    std::uint32_t length = 0;
    std::memcpy(&length, reply_header + sizeof kMagic, sizeof length);
    // An oversized length allocates nothing and fails the test below.
    std::string reply(length <= kReplyLimit ? length : 0, '\0');
    // One failed result among several is enough to return false, with either JSON spacing.
    ok = length <= kReplyLimit && read_all(fd, reply.data(), reply.size()) &&
         reply.find("\"success\": false") == std::string::npos && reply.find("\"success\":false") == std::string::npos;
  }
  ::close(fd);
  return ok;
}

}  // namespace halvo::input::wayland
