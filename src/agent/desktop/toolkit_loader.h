#pragma once
// Finding, checking and loading the interface module (toolkit.h). The program takes its module from
// its own directory only (found through /proc/self/exe, never through a search path or the working
// directory) and only the one it was built with: the module's GNU build id must be the one recorded
// in the program when it was linked. A module from another build, or none, is an error, not a guess.

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/desktop/toolkit.h"
#include "core/error.h"

namespace halvo::desktop {

// The module beside the running program.
core::Result<std::filesystem::path> toolkit_module_path();
// The build id of the module this program was linked with (lower-case hex).
std::string_view expected_toolkit_build_id();
// The GNU build id (lower-case hex) of the ELF file at `file`, read from its notes without loading it.
core::Result<std::string> elf_build_id(const std::filesystem::path& file);
// Whether the module beside the running program is the one it was linked with (nothing is loaded).
core::Result<void> check_toolkit_module();
// Loads the module at `path` when its build id is `build_id`, and hands it the agent's host.
core::Result<Toolkit*> load_toolkit(const std::filesystem::path& path, std::string_view build_id);
// The program's own module, loaded on first use; later calls return the first call's result.
core::Result<Toolkit*> interface_toolkit();

}  // namespace halvo::desktop
