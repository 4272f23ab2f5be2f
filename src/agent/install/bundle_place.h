#pragma once
// Where an application bundle lies: the layout around its executable, and the removable volume it may
// sit on. The relocation and the updater both decide from these, so they never disagree about which
// copy is a bundle or which one runs from a removable medium.
//
//   <folder>/Halvo.app/Contents/MacOS/halvo

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::install {

inline constexpr std::string_view kBundleName = "Halvo.app";
inline constexpr std::string_view kExecutableInBundle = "Contents/MacOS/halvo";

// The bundle whose Contents/MacOS/halvo is `executable`, when that folder exists; nothing for a
// development build's program or any other layout.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// Whether `ancestor` is `path` or one of its parents, compared by whole components.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& ancestor);

// The removable volume that holds `path`: the folder the desktop mounts a medium of the user `user` on,
// /media/USER/NAME or /run/media/USER/NAME. Nothing for any other place, or when the user is unknown.
std::optional<std::filesystem::path> removable_volume_of(const std::filesystem::path& path, const std::string& user);

// The account name of this process's effective user; empty when it has none.
std::string effective_user_name();

}  // namespace halvo::install
