#pragma once
// Removable media as the desktop mounts them: /media/USER/NAME and /run/media/USER/NAME. Unmounting
// goes through GIO (the desktop's own volume monitor), and through udisks when GIO is missing.

#include <filesystem>
#include <optional>
#include <string>

namespace halvo::relocation {

// The mount point of the removable volume that holds `path`, for the user `user`.
std::optional<std::filesystem::path> removable_volume_of(const std::filesystem::path& path, const std::string& user);

// One attempt to unmount the volume; true when it is unmounted.
bool unmount_volume(const std::filesystem::path& volume);

// Starts a shell that unmounts the volume two seconds later, after this process has ended; the
// volume reaches it as a positional argument, never as part of the script.
void unmount_volume_later(const std::filesystem::path& volume);

}  // namespace halvo::relocation
