#pragma once
// Moving whole application bundles: an atomic exchange of two directory entries, a copy that keeps
// modes and links for when a rename cannot cross file systems, and removal that never fails.

#include <filesystem>

#include "core/error.h"

namespace halvo::updater::platform {

// Exchanges the two names atomically (renameat2 with RENAME_EXCHANGE): either both now name the
// other's content or nothing changed. Both must exist.
core::Result<void> swap(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies the directory `from` to the new path `to`: directories, regular files with their
// permission bits, and symbolic links as links.
core::Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` with all its content, if it exists; errors are ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace halvo::updater::platform
