#include "agent/trust/file_presence.h"

#include <sys/stat.h>

#include <cerrno>

namespace halvo::trust {

core::Result<bool> file_exists(const std::filesystem::path& path) {
  // std::filesystem::status folds ENOTDIR into "not found"; stat keeps the two apart.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  int error = errno;
  if (error == ENOENT) return false;
  return core::fail(core::Error::from_errno(error, path.filename().string() + " okunamadı"));
}

}  // namespace halvo::trust
