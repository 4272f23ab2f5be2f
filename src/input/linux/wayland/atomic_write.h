#pragma once
// The Wayland module's own small file helpers: it links no library of the agent, so the agent's
// core/files.h is not at hand. The same rules hold: a record is replaced through a flushed temporary
// sibling renamed into place, descriptors are close-on-exec, and a read has a size limit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvo::input::wayland {

// Reads the whole file when it holds at most `limit` bytes. False with `failure` empty when the file
// does not exist; false with `failure` set when it cannot be read or is too large.
inline bool read_limited(const std::filesystem::path& path, std::size_t limit, std::string& out, std::string& failure) {
  failure.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) failure = path.string() + ": " + std::strerror(errno);
    return false;
  }
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = path.string() + ": " + std::strerror(errno);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    if (out.size() > limit) {
      failure = path.string() + " is larger than " + std::to_string(limit) + " bytes";
      break;
    }
  }
  ::close(fd);
  return failure.empty();
}

inline bool write_atomic(const std::filesystem::path& path, std::string_view data, std::string& failure,
                         mode_t mode = 0644) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = path.parent_path().string() + ": " + std::strerror(errno);
    return false;
  }
  bool written = ::fchmod(fd, mode) == 0;
  for (std::size_t done = 0; written && done < data.size();) {
    const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<std::size_t>(put);
  }
  written = written && ::fsync(fd) == 0;
  if (!written) failure = path.string() + ": " + std::strerror(errno);
  ::close(fd);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = path.string() + ": " + std::strerror(errno);
    written = false;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return false;
  }
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace halvo::input::wayland
