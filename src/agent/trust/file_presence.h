#pragma once
// Whether a record file is there at all. Only "no such file" counts as absent: any other failure to
// read the metadata (a permission error, a parent that is not a directory, an I/O error) is returned,
// because treating it as absent would start from an empty record whose next save erases the real one.

#include <filesystem>

#include "core/error.h"

namespace halvo::trust {

core::Result<bool> file_exists(const std::filesystem::path& path);

}  // namespace halvo::trust
