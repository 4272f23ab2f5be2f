#pragma once
// Finding, checking and loading the interface modules (toolkit.h). The program takes its modules from
// its own directory only (found through /proc/self/exe, never through a search path or the working
// directory) and only the ones it was built with: a module's GNU build id must be the one recorded in
// the program when it was linked. A module from another build, or none, is an error, not a guess.

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/desktop/toolkit.h"
#include "core/error.h"

namespace halvo::desktop {

// A module (by file name) beside the running program.
core::Result<std::filesystem::path> module_path(std::string_view name);
// The build ids of the modules this program was linked with (lower-case hex).
std::string_view expected_toolkit_build_id();
std::string_view expected_web_panels_build_id();
// The GNU build id (lower-case hex) of the ELF file at `file`, read from its notes without loading it.
core::Result<std::string> elf_build_id(const std::filesystem::path& file);
// Whether the modules beside the running program are the ones it was linked with (nothing is loaded).
core::Result<void> check_modules();
// Load the module at `path` when its build id is `build_id`, and hand it the agent's host.
core::Result<Toolkit*> load_toolkit(const std::filesystem::path& path, std::string_view build_id);
core::Result<WebPanels*> load_web_panels(const std::filesystem::path& path, std::string_view build_id);
// The program's own modules, each loaded on first use; later calls return the first call's result.
core::Result<Toolkit*> interface_toolkit();
core::Result<WebPanels*> interface_web_panels();

}  // namespace halvo::desktop
