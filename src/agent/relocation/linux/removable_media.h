#pragma once
// Unmounting removable media (found by install::removable_volume_of): through GIO, the desktop's own
// volume monitor, and through udisks when GIO is missing.

#include <filesystem>

namespace halvo::relocation {

// One attempt to unmount the volume; true when it is unmounted.
bool unmount_volume(const std::filesystem::path& volume);

// Starts a shell that unmounts the volume two seconds later, after this process has ended; the
// volume reaches it as a positional argument, never as part of the script.
void unmount_volume_later(const std::filesystem::path& volume);

}  // namespace halvo::relocation
