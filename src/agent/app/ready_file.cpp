/*
 * Publishes the agent's port, fingerprint and process id for other programs. publish_ready finds
 * the path, composes the text and passes both to write_ready_file, which checks the runtime
 * directory before creating anything. The caller must keep the returned object for as long as the
 * file should exist.
 */
#include "agent/app/ready_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/files.h"
#include "core/log.h"

namespace halvo::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "halvo";

// The runtime directory itself, not a link to one: ours, and closed to group and others.
core::Result<void> check_runtime_dir(const fs::path& dir) {
  struct stat info {};
  // lstat does not follow a link, so a symbolic link fails the S_ISDIR test below even when it
  // points to a proper directory.
  if (::lstat(dir.c_str(), &info) != 0) {
    return core::fail(core::Error::from_errno(errno, "çalışma klasörü okunamadı (" + dir.string() + ")"));
  }
  // The mask 077 covers all group and other bits: 0700 passes, while 0750 leaves 050 and is
  // refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return core::fail(core::ErrorKind::PermissionDenied,
                      "çalışma klasörü bu kullanıcının değil (" + dir.string() + ")");
  }
  return {};
}

}  // namespace

std::string ready_text(std::uint16_t port, std::string_view fingerprint, pid_t pid) {
  return "port=" + std::to_string(port) + "\nfingerprint=" + std::string(fingerprint) + "\npid=" + std::to_string(pid) +
         "\n";
}

std::optional<fs::path> ready_file_path(const char* runtime_dir) {
  if (runtime_dir == nullptr) return std::nullopt;
  const fs::path dir(runtime_dir);
  if (!dir.is_absolute()) return std::nullopt;
  return dir / "halvo" / kReadyFileName;
}

ReadyFile::~ReadyFile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove(path_, ignored);
}

core::Result<std::unique_ptr<ReadyFile>> write_ready_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path();
  // For /run/user/1000/halvo/ready this checks /run/user/1000, two levels above the file.
  if (auto checked = check_runtime_dir(folder.parent_path()); !checked) return core::fail(std::move(checked.error()));
  if (auto made = core::create_private_dir(folder); !made) return core::fail(std::move(made.error()));
  if (auto written = core::write_atomic(path, text, 0600); !written) return core::fail(std::move(written.error()));
  // Created only after a successful write, so a failed attempt never removes a file already at
  // that path.
  return std::make_unique<ReadyFile>(path);
}

std::unique_ptr<ReadyFile> publish_ready(std::uint16_t port, std::string_view fingerprint) {
  const auto path = ready_file_path(std::getenv("XDG_RUNTIME_DIR"));
  if (!path) {
    log::warn(kTarget, "hazır dosyası yazılmadı: XDG_RUNTIME_DIR yok");
    return nullptr;
  }
  auto ready = write_ready_file(*path, ready_text(port, fingerprint, ::getpid()));
  if (!ready) {
    log::warn(kTarget, "hazır dosyası yazılamadı", {{"error", ready.error().full_text()}});
    return nullptr;
  }
  return std::move(*ready);
}

}  // namespace halvo::app
