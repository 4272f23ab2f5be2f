#pragma once
// Start at login and the input permission. On this platform start at login is an XDG autostart
// entry; the macOS LaunchAgent text is generated the same way for the macOS build. Input needs no
// permission on X11: "trusted" means an X display with the XTest extension is reachable.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::permissions {

// Build-time labels of the application.
inline constexpr std::string_view kLaunchLabel = "com.halvo.agent";
inline constexpr std::string_view kBundleId = "com.halvo.Halvo";

// Whether any argument after the program name is exactly "--background" (`args` excludes it).
bool background_start(std::span<const std::string> args);

// "&", "<", ">", '"' and "'" as XML entities, the ampersand first.
std::string xml_escape(std::string_view text);
// The nine-line LaunchAgent property list starting `executable` with "--background".
std::string launch_agent_text(std::string_view executable);

// One argument of a Desktop Entry Exec key, quoted where the format requires it and escaped as the
// key's string value.
std::string desktop_exec_argument(std::string_view argument);
// The Exec value that starts `executable` in the background.
std::string autostart_exec(std::string_view executable);
std::string autostart_text(std::string_view executable);

// Where the entry lives: `config_home`/autostart/<label>.desktop.
std::filesystem::path autostart_path(const std::filesystem::path& config_home);

// Writes the entry atomically (on) or removes it (off; no entry is success).
core::Result<void> set_launch_on_login(bool on, const std::filesystem::path& config_home,
                                       const std::filesystem::path& executable);
// True only when the entry exists and starts exactly this executable.
bool launch_on_login_enabled(const std::filesystem::path& config_home, const std::filesystem::path& executable);

// The same, for this user and this program: $XDG_CONFIG_HOME (else ~/.config) and /proc/self/exe.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> current_executable();
core::Result<void> set_launch_on_login(bool on);
bool launch_on_login_enabled();

// The dialog's sentence about whether input can be injected.
std::string accessibility_text(bool trusted);

}  // namespace halvo::permissions
