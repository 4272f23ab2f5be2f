#pragma once
// What a process holds open, read from /proc: for tests that check which descriptors the agent keeps
// to itself when a program starts (close-on-exec) and which a started program received.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace halvo::testing {

// Descriptor number → what it refers to, as /proc shows it ("socket:[123]", "pipe:[45]", a path).
inline std::map<int, std::string> open_descriptors(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code error;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable) out[std::stoi(entry.path().filename().string())] = target.string();
  }
  return out;
}

// The process's memory map, as /proc shows it: every file it has mapped (its libraries) by path.
inline std::string memory_maps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Which end of a TCP connection a port names.
enum class PortEnd { Local, Remote };

// The "socket:[inode]" names of the TCP sockets (both address families) whose `end` port is `port`,
// leaving out listening sockets.
inline std::set<std::string> tcp_sockets(std::uint16_t port, PortEnd end) {
  std::set<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const std::string& address = end == PortEnd::Local ? local : remote;
      const auto colon = address.rfind(':');
      if (colon == std::string::npos || state == "0A") continue;  // 0A: listening
      if (std::stoul(address.substr(colon + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
    }
  }
  return sockets;
}

// This process's descriptors for the TCP connections whose `end` port is `port`.
inline std::set<int> tcp_descriptors(std::uint16_t port, PortEnd end) {
  const auto sockets = tcp_sockets(port, end);
  std::set<int> fds;
  for (const auto& [fd, target] : open_descriptors(::getpid())) {
    if (sockets.contains(target)) fds.insert(fd);
  }
  return fds;
}

inline bool close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Open and passed on to a started program. (A listing of this process also shows the descriptor it
// read the listing through, closed by the time anyone asks.)
inline bool inherited_by_programs(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace halvo::testing
