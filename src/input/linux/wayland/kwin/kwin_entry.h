#pragma once
// KWin offers `org_kde_kwin_fake_input` only to a program that a desktop entry vouches for. KWin 5.27
// looks through the applications it indexes (ksycoca: $XDG_DATA_HOME/applications and the system's
// folders) for the first entry whose Exec's program, made absolute and free of symbolic links, is the
// client's /proc/PID/exe, and grants the interfaces its X-KDE-Wayland-Interfaces key lists, separated
// by commas. The file's name plays no part; an entry with Hidden=true or with OnlyShowIn/NotShowIn
// keeping it from the current desktop is not found; NoDisplay=true is fine. An entry edited in place is
// not noticed until the folder changes, which the atomic rename does.
//
// The launcher entry com.Halvo.Halvo.desktop is that entry: this adds the key to it, or writes a
// minimal one when there is none, and leaves every other line of it alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::input::wayland::kwin {

inline constexpr char kEntryFile[] = "com.Halvo.Halvo.desktop";
inline constexpr char kFakeInput[] = "org_kde_kwin_fake_input";

// The entry's new text, or nothing when `current` (the file's text; nullopt when there is none)
// already lets `program` (an absolute path) use fake input.
std::optional<std::string> entry_with_fake_input(const std::optional<std::string>& current, const std::string& program);

// Brings $XDG_DATA_HOME/applications/com.Halvo.Halvo.desktop up to date for the running program.
// Returns false and sets `failure` when it cannot.
bool ensure_entry(std::string& failure);

}  // namespace halvo::input::wayland::kwin
