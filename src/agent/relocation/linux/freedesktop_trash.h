#pragma once
// The user's freedesktop.org Trash: a bundle is moved into Trash/files by a rename (never a copy, so
// a bundle on another file system stays where it is) with a Trash/info/NAME.trashinfo record beside
// it that tells a file manager where it came from and when it was thrown away.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace halvo::relocation {

// $XDG_DATA_HOME/Trash when that variable holds an absolute path, otherwise ~/.local/share/Trash.
std::filesystem::path trash_dir(const std::optional<std::string>& xdg_data_home, const std::filesystem::path& home);

// The record's text for `original` (an absolute path) thrown away at `when` (local time).
std::string trash_info(const std::filesystem::path& original, std::chrono::system_clock::time_point when);

// Moves `path` into `trash` under the first free name of the numbered-name rule. False when no
// name is free, the record cannot be written or the rename fails; then nothing is left behind.
bool move_to_trash(const std::filesystem::path& path, const std::filesystem::path& trash,
                   std::chrono::system_clock::time_point when);

}  // namespace halvo::relocation
