#pragma once
// The one per-user directory that holds every file of the agent. On Linux it follows the XDG base
// directories: $XDG_DATA_HOME/com.Halvo.Halvo when that variable is an absolute path, otherwise
// ~/.local/share/com.Halvo.Halvo.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::app {

// Qualifier, organisation and application joined with dots.
inline constexpr std::string_view kDataDirName = "com.Halvo.Halvo";

// What the lookup depends on, gathered so that the rules can be checked without touching the
// process environment.
struct DirEnvironment {
  std::optional<std::string> xdg_data_home;  // $XDG_DATA_HOME
  std::optional<std::string> home;           // $HOME
  std::optional<std::string> account_home;   // the home directory of the user's account entry
};

// The data directory for the given environment, or nullopt when no home directory can be found.
std::optional<std::filesystem::path> data_dir_for(const DirEnvironment& env);

// The data directory of this process. Fails when there is no home directory.
core::Result<std::filesystem::path> data_dir();

}  // namespace halvo::app
