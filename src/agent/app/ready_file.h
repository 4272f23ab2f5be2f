#pragma once
// Where a script finds the running agent: its port, certificate fingerprint and process id as
// `key=value` lines in `$XDG_RUNTIME_DIR/halvo/ready`, written once the agent serves and removed when
// it ends. The log says the same in a sentence meant for people; this file is the form a program reads.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::app {

inline constexpr std::string_view kReadyFileName = "ready";

// The file's content: "port=…", "fingerprint=…" and "pid=…", one a line, in that order.
std::string ready_text(std::uint16_t port, std::string_view fingerprint, pid_t pid);

// The file's place for a runtime directory as $XDG_RUNTIME_DIR names it: none when the variable is
// unset, empty or relative (the XDG rules say to ignore such a value).
std::optional<std::filesystem::path> ready_file_path(const char* runtime_dir);

// The written file; destroying it removes the file.
class ReadyFile {
 public:
  explicit ReadyFile(std::filesystem::path path) : path_(std::move(path)) {}
  ReadyFile(const ReadyFile&) = delete;
  ReadyFile& operator=(const ReadyFile&) = delete;
  ~ReadyFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` at `path` (mode 0600, atomically) inside a folder of this user alone (0700), under a
// runtime directory that must belong to this user and be closed to everyone else, as the XDG rules
// promise: another user's folder could show the file to them, or put a link in its place.
core::Result<std::unique_ptr<ReadyFile>> write_ready_file(const std::filesystem::path& path, std::string_view text);

// The agent's own file, in the runtime directory of its environment; none, with a warning in the log,
// where there is no such directory or it cannot be written. Serving goes on either way.
std::unique_ptr<ReadyFile> publish_ready(std::uint16_t port, std::string_view fingerprint);

}  // namespace halvo::app
