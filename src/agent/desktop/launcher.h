#pragma once
// The launcher entry: the desktop entry and the application icons in the user's data directory, so
// that the desktop's application list shows Halvo, with its icon, once the agent runs from its
// installed place. The entry's command is the running program, written again at each start from
// there, so that it follows a relocation and stays right after an update. Opening the entry while
// the agent runs starts a second copy, which hands the reopen message to the running one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::launcher {

// The entry's text: the template with its command set to run `executable`.
std::string entry_text(std::string_view entry_template, std::string_view executable);
// Where the entry goes under a data home ($XDG_DATA_HOME).
std::filesystem::path entry_path(const std::filesystem::path& data_home);
// Writes the entry and the icons under `data_home`; files that already hold the same bytes are left
// as they are, so a start changes nothing on disk unless the program moved or its files changed.
core::Result<void> install(const std::filesystem::path& data_home, const std::filesystem::path& executable);
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; none without a home.
std::optional<std::filesystem::path> data_home();

}  // namespace halvo::launcher
