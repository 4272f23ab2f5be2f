#pragma once
// File helpers for the records the agent owns. Every record is replaced through a temporary sibling
// that is flushed and renamed into place, so a crash or a full disk leaves either the old or the new
// content, never a mix.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::core {

// Creates `dir` with every missing parent (mode 0777 before the umask). Existing directories are fine.
Result<void> create_dirs(const std::filesystem::path& dir);

// Creates `dir` for this user alone: missing parents as create_dirs, `dir` itself 0700. An existing
// `dir` loses any access of its group and others, so that a folder made by an earlier, looser start
// is closed as well; a folder that cannot be tightened is an error.
Result<void> create_private_dir(const std::filesystem::path& dir);

// The process's file mode creation mask (umask), read without changing it, so that it is safe while
// other threads create files. When it cannot be read, 077: the strictest answer never grants more.
unsigned file_creation_mask();

// Reads the whole file. A missing file gives an Io error for which is(NotFound) holds.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads the whole of a record: a regular file (a symbolic link to one is followed) of at most
// `max_bytes`. A missing file gives an Io error for which is(NotFound) holds; a larger file, or one
// that is not regular (a device, a pipe, a directory), gives a Parse error, as a damaged record does,
// without reading more than `max_bytes` + 1 bytes of it or waiting for a pipe's writer.
Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `data` to a temporary sibling of `path` (same directory), fsyncs it, renames it over `path`
// and fsyncs the directory. The parent directory is created with missing parents. On failure the
// temporary file is removed and `path` is untouched. `mode` applies to a newly written file; the default
// keeps the agent's records to its user.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);

}  // namespace halvo::core
