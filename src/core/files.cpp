#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "core/crypto.h"

namespace halvo::core {
namespace {

namespace fs = std::filesystem;

Error os_error(int errno_value, std::string_view what, const fs::path& path) {
  return Error::from_errno(errno_value, std::string(what) + " (" + path.string() + ")");
}

// Closes on every exit path; an explicit close() reports the error that matters for written data.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The name is random so that concurrent writers of the same record never share a temporary file, and
// hidden so that directory listings of the agent's records do not show half-written files.
fs::path temp_sibling(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + hex_encode(random_bytes(8)));
}

// Writes, flushes and closes a new temporary file; returns its name, or removes it and fails.
Result<fs::path> write_temp(const fs::path& path, std::string_view data, unsigned mode) {
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temp_sibling(path);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) {
      if (errno == EEXIST && attempt < 8) continue;
      return fail(os_error(errno, "geçici dosya oluşturulamadı", temp));
    }
    int err = write_all(fd.get(), data);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (fd.close() != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(temp.c_str());
      return fail(os_error(err, "geçici dosya yazılamadı", temp));
    }
    return temp;
  }
}

// Makes the rename itself durable; without it a crash may bring back the old directory entry.
Result<void> sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return fail(os_error(errno, "dizin diske yazılamadı", dir));
  return {};
}

}  // namespace

Result<void> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::os(ec, "dizin oluşturulamadı (" + dir.string() + ")"));
  return {};
}

Result<void> create_private_dir(const fs::path& dir) {
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto made = create_dirs(dir.parent_path()); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(os_error(errno, "dizin oluşturulamadı", dir));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error(errno, "dizin okunamadı", dir));
  if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR, "dizin oluşturulamadı", dir));
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) return fail(os_error(errno, "dizin kısıtlanamadı", dir));
  return {};
}

unsigned file_creation_mask() {
  // umask(2) can only read the mask by setting it, which races with every other thread's creations.
  auto status = read_file_limited("/proc/self/status", 64 * 1024);
  const std::string_view key = "\nUmask:";
  const std::size_t at = status ? status->find(key) : std::string::npos;
  if (at == std::string::npos) return 077;
  const char* first = status->data() + at + key.size();
  while (*first == '\t' || *first == ' ') ++first;
  unsigned mask = 0;
  const auto [end, error] = std::from_chars(first, status->data() + status->size(), mask, 8);
  if (error != std::errc() || end == first || mask > 0777) return 077;
  return mask;
}

Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno, "dosya okunamadı", path));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno, "dosya okunamadı", path));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_file_limited(const fs::path& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno, "dosya okunamadı", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno, "dosya okunamadı", path));
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Parse, "düzenli bir dosya değil (" + path.string() + ")");
  const auto too_large = [&] {
    return fail(ErrorKind::Parse, "dosya " + std::to_string(max_bytes) + " bayttan büyük (" + path.string() + ")");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  // The size may grow between fstat and the reads: the reads stop one byte past the limit.
  std::string out;
  char buf[16384];
  while (out.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno, "dosya okunamadı", path));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return too_large();
}

Result<void> write_atomic(const fs::path& path, std::string_view data, unsigned mode) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = create_dirs(parent); !made) return made;
  }
  auto temp = write_temp(path, data, mode);
  if (!temp) return fail(std::move(temp.error()).wrap("dosya yazılamadı (" + path.string() + ")"));
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return fail(os_error(err, "dosya yerine konamadı", path));
  }
  // The new content is in place; a failure here only means it may not survive a crash.
  return sync_dir(parent.empty() ? fs::path(".") : parent);
}

}  // namespace halvo::core
