/*
 * Converts themes to and from their stored names and settles what System means at the moment of
 * asking. One form of resolution reads an atomic flag that the setter fills; the other runs
 * desktop tools through the caller's runner and leaves that flag untouched. Dark and Light pass
 * through both unchanged.
 */
#include <array>
#include <atomic>
#include <chrono>

#include "agent/settings/settings.h"

namespace halvo::settings {
namespace {

// Indexed by the numeric value of Theme, so the order must follow the enum: "dark" matches at i =
// 1, which is Theme::Dark.
constexpr std::array<std::string_view, 3> kThemeNames{"system", "dark", "light"};

// Written by the appearance watcher, read by whoever draws a page.
std::atomic<bool> SYSTEM_DARK{false};

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kSpace);
  // Blank text must stop here, because substr would throw when given npos as its start.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string_view theme_name(Theme theme) { return kThemeNames.at(static_cast<std::size_t>(theme)); }

std::optional<Theme> parse_theme(std::string_view name) {
  for (std::size_t i = 0; i < kThemeNames.size(); ++i) {
    if (name == kThemeNames[i]) return static_cast<Theme>(i);
  }
  return std::nullopt;
}

bool interface_style_is_dark(const core::RunResult& result) {
  return result.succeeded() && trimmed(result.output) == "Dark";
}

bool color_scheme_is_dark(const core::RunResult& result) {
  return result.succeeded() && trimmed(result.output) == "'prefer-dark'";
}

Theme resolved(Theme theme) {
  if (theme != Theme::System) return theme;
  return system_prefers_dark() ? Theme::Dark : Theme::Light;
}

bool system_prefers_dark() { return SYSTEM_DARK.load(std::memory_order_relaxed); }

void set_system_prefers_dark(bool dark) { SYSTEM_DARK.store(dark, std::memory_order_relaxed); }

Theme resolved(Theme theme, const RunTool& run) {
  if (theme != Theme::System) return theme;
  const core::RunResult style = run({"defaults", "read", "-g", "AppleInterfaceStyle"}, {});
  // A command that started but failed still settles the answer as Light; only one that could not
  // start falls through to gsettings.
  if (style.started) return interface_style_is_dark(style) ? Theme::Dark : Theme::Light;
  // Where the appearance preference command does not exist, the desktop's own setting stands in; a
  // hung settings daemon must not block the caller.
  core::RunOptions limited;
  limited.limit = std::chrono::seconds(2);
  const core::RunResult scheme = run({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}, limited);
  return color_scheme_is_dark(scheme) ? Theme::Dark : Theme::Light;
}

}  // namespace halvo::settings
