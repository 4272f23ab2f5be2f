/*
 * Thin wrappers over `renameat2` and `std::filesystem` for whole directory trees: the exchange and
 * the copy return errors, the removal drops them.
 */
#include "agent/updater/install/tree.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

namespace halvo::updater::platform {

namespace fs = std::filesystem;

core::Result<void> swap(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return core::fail(core::Error::from_errno(errno, a.string() + " and " + b.string() + " could not be exchanged"));
  }
  return {};
}

core::Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // `symlink_status` does not follow links, so a link to a directory is refused too. Read errors
  // in `ec` also end here as NotFound.
  if (!fs::is_directory(fs::symlink_status(from, ec))) {
    return core::fail(core::ErrorKind::NotFound, from.string() + " is not a directory");
  }
  // copy_symlinks keeps links as links; copied files and created directories take the source's
  // permission bits.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return core::fail(core::Error::os(ec, from.string() + " could not be copied"));
  return {};
}

void remove_tree(const fs::path& path) {
  // A symbolic link is removed itself, never what it points to.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace halvo::updater::platform
