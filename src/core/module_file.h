#pragma once
// Modules (shared objects) beside the running program, loaded only when they are the ones the program
// was built with. The program takes its modules from its own directory only (found through
// /proc/self/exe, never through a search path or the working directory), and a module's GNU build id
// must be the one recorded in the program when it was linked: a module from another build, or none,
// is an error, not a guess.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::core {

// A module (by file name) beside the running program.
Result<std::filesystem::path> module_path(std::string_view name);
// The GNU build id (lower-case hex) of the ELF file at `file`, read from its notes without loading it.
Result<std::string> elf_build_id(const std::filesystem::path& file);
// Whether the module at `path` carries `build_id` (nothing is loaded).
Result<void> check_module(const std::filesystem::path& path, std::string_view build_id);
// Loads the module at `path` when its build id is `build_id` and returns its function `entry`. The
// module stays loaded until the process ends.
Result<void*> open_module(const std::filesystem::path& path, std::string_view build_id, const char* entry);

}  // namespace halvo::core
