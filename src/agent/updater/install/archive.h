#pragma once
// Unpacking the update archive (a ZIP file) into the stage directory, refusing anything that could
// place a file outside it or fill the disk: absolute names, ".." components, links whose target
// leaves the stage, writing through a link, device files, pipes, hard links, and more content than
// the cap allows.

#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace halvo::updater::platform {

struct ExtractLimits {
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // total size of the unpacked files
  std::uint64_t max_entries = 100000;
};

// Unpacks `archive` into the existing directory `target`, keeping symbolic links and permission bits
// less what the umask withholds (never more than the user's own files get). An error leaves whatever was unpacked so far; the caller removes the directory.
core::Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                               const ExtractLimits& limits = {});

}  // namespace halvo::updater::platform
