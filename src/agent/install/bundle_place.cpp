/*
 * Decides from path components alone where a bundle lies and which removable volume it is on.
 * Paths are compared as given, with no link resolved; the disk is asked only whether the
 * executable's folder exists.
 */
#include "agent/install/bundle_place.h"

#include <system_error>

namespace halvo::install {

namespace fs = std::filesystem;

std::optional<fs::path> bundle_of_executable(const fs::path& executable) {
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  // Joining the fixed tail back on checks the whole layout: /opt/X.app/Contents/MacOS/halvo gives
  // /opt/X.app, so a renamed .app folder still counts.
  if (bundle.extension() != ".app" || bundle / kExecutableInBundle != executable) return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(executable.parent_path(), error)) return std::nullopt;
  return bundle;
}

bool starts_with(const fs::path& path, const fs::path& ancestor) {
  auto p = path.begin();
  for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++p) {
    // A trailing separator shows up as an empty last component and matches anything.
    if (a->empty() && std::next(a) == ancestor.end()) return true;
    if (p == path.end() || *p != *a) return false;
  }
  return true;
}

std::optional<fs::path> removable_volume_of(const fs::path& path, const std::string& user) {
  if (user.empty()) return std::nullopt;
  for (const fs::path& base : {fs::path("/media") / user, fs::path("/run/media") / user}) {
    if (!starts_with(path, base)) continue;
    const fs::path rest = path.lexically_relative(base);
    // The base folder itself is no volume: /media/u gives nothing, while /media/u/USB/a gives
    // /media/u/USB.
    if (rest.empty() || rest == "." || *rest.begin() == "..") return std::nullopt;
    return base / *rest.begin();
  }
  return std::nullopt;
}

}  // namespace halvo::install
