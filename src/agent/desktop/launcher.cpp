#include "agent/desktop/launcher.h"

#include <cstdlib>

#include "agent/desktop/desktop_files.h"
#include "agent/system/permissions.h"
#include "core/files.h"

namespace halvo::launcher {
namespace {

constexpr std::string_view kExecMark = "@EXEC@";
// Read only when its size is that of `bytes`: a file of another size cannot hold them.
bool holds(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code error;
  if (std::filesystem::file_size(file, error) != bytes.size() || error) return false;
  auto present = core::read_file(file);
  return present && *present == bytes;
}

core::Result<void> place(const std::filesystem::path& file, std::string_view bytes) {
  if (holds(file, bytes)) return {};
  if (auto made = core::create_dirs(file.parent_path()); !made) return made;
  return core::write_atomic(file, bytes);
}

}  // namespace

std::string entry_text(std::string_view entry_template, std::string_view executable) {
  std::string text(entry_template);
  const auto mark = text.find(kExecMark);
  if (mark != std::string::npos) {
    text.replace(mark, kExecMark.size(), permissions::desktop_exec_argument(executable));
  }
  return text;
}

std::filesystem::path entry_path(const std::filesystem::path& data_home) {
  return data_home / "applications" / (std::string(desktop::kAppId) + ".desktop");
}

core::Result<void> install(const std::filesystem::path& data_home, const std::filesystem::path& executable) {
  // Icons first: a desktop that notices the entry looks its icon up at once.
  for (const desktop::IconFile& icon : desktop::icon_files()) {
    const std::string_view bytes(reinterpret_cast<const char*>(icon.bytes.data()), icon.bytes.size());
    if (auto placed = place(data_home / "icons" / icon.path, bytes); !placed) return placed;
  }
  return place(entry_path(data_home), entry_text(desktop::desktop_entry_template(), executable.string()));
}

std::optional<std::filesystem::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace halvo::launcher
