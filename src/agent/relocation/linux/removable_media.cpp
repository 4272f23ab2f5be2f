/*
 * Unmounts a volume by running the desktop's command line tools. An immediate unmount tries gio
 * and turns to udisksctl only if gio could not be started; for that it looks up the device in the
 * kernel's mount table. The delayed one leaves the work to a detached shell.
 */
#include "agent/relocation/linux/removable_media.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"

namespace halvo::relocation {
namespace fs = std::filesystem;
namespace {

// /proc/self/mounts writes white space inside a field as octal escapes ("\040" for a space).
std::string unescape_mount_field(const std::string& field) {
  // For example "My\040Disk" becomes "My Disk": 040 in octal is 32, the space. A backslash without
  // three octal digits after it is kept as it stands.
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The device mounted at `volume`, for udisks, which unmounts by device.
std::optional<std::string> mounted_device(const fs::path& volume) {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, mount_point;
    if (fields >> device >> mount_point && fs::path(unescape_mount_field(mount_point)) == volume) return device;
  }
  return std::nullopt;
}

}  // namespace

bool unmount_volume(const fs::path& volume) {
  const core::RunOptions quiet{core::Capture::None, std::nullopt};
  const auto gio = core::run_program({"gio", "mount", "-u", volume.string()}, quiet);
  // A gio that ran and failed settles the result, so a refused unmount is not tried again through
  // udisks.
  if (gio.started) return gio.succeeded();
  const auto device = mounted_device(volume);
  return device && core::run_program({"udisksctl", "unmount", "-b", *device}, quiet).succeeded();
}

void unmount_volume_later(const fs::path& volume) {
  (void)core::spawn_detached({"/bin/sh", "-c", "sleep 2; exec gio mount -u \"$1\"", "sh", volume.string()});
}

}  // namespace halvo::relocation
