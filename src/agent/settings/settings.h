#pragma once
// The user's persistent configuration, kept in settings.json in the data directory. A missing or
// damaged file behaves like a first start: every field takes its default.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace halvo::settings {

// The page colour theme. Written as its lower-case name.
enum class Theme : std::uint8_t { System = 0, Dark = 1, Light = 2 };

std::string_view theme_name(Theme theme);
// Exactly "system", "dark" or "light"; anything else (other case included) is not a theme.
std::optional<Theme> parse_theme(std::string_view name);

// A record of eleven members is under 1 KiB; anything this large is damaged.
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

struct Settings {
  float pointer_sensitivity = 1.0f;
  bool pointer_acceleration = false;
  float scroll_sensitivity = 1.0f;
  bool launch_on_login = false;
  std::optional<std::string> language;  // "tr", "en", or anything else / absent for automatic
  Theme theme = Theme::System;
  bool launch_asked = false;
  bool accessibility_prompt_asked = false;
  bool keychain_notice_seen = false;
  bool auto_update = true;
  std::uint16_t port = 47621;

  // Reads settings.json in `dir`; never fails: whatever cannot be used gives the defaults.
  static Settings load(const std::filesystem::path& dir);
  // The record in a file's text, or nullopt when the text is not a valid record.
  static std::optional<Settings> parse(std::string_view text);

  // Writes settings.json in `dir`, creating the directory with its parents.
  core::Result<void> save(const std::filesystem::path& dir) const;
  // The file's text: two-space indentation, members in field order.
  std::string to_json() const;

  bool operator==(const Settings&) const = default;
};

// Starts a program and returns what it did; core::run_program in production.
using RunTool = std::function<core::RunResult(const std::vector<std::string>&, const core::RunOptions&)>;

// The colours a theme stands for right now: Dark and Light are themselves, System is the desktop's
// preference as its watcher last reported it (Light until one does). Nothing is asked on the call,
// so any thread may resolve a theme as often as it likes. An enum has no members in C++, hence a free
// function.
Theme resolved(Theme theme);
// Where the desktop has no watcher: asks the appearance preference command, then GNOME's setting,
// starting programs each time. Nothing in the agent calls it on a timer.
Theme resolved(Theme theme, const RunTool& run);

// The desktop's light or dark preference for the System theme. The platform's watcher sets it on the
// interface thread as it starts and whenever the desktop reports a change.
bool system_prefers_dark();
void set_system_prefers_dark(bool dark);

// Whether the appearance preference command reported the dark interface style.
bool interface_style_is_dark(const core::RunResult& result);
// Whether the desktop's colour-scheme setting asks for dark (the stand-in where that command is absent).
bool color_scheme_is_dark(const core::RunResult& result);

}  // namespace halvo::settings
