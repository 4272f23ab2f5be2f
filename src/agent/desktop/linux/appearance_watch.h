#pragma once
// The desktop's light or dark preference, read in the process and followed through its change
// signals on GLib's default context: the settings portal's org.freedesktop.appearance color-scheme
// first, then GNOME's org.gnome.desktop.interface color-scheme and gtk-theme through GSettings. No
// program is started. The result goes to settings::set_system_prefers_dark.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace halvo::desktop {

class AppearanceWatch {
 public:
  // Reads the preference now; `changed` runs on the main loop after each change it reports later.
  explicit AppearanceWatch(std::function<void()> changed);
  ~AppearanceWatch();
  AppearanceWatch(const AppearanceWatch&) = delete;
  AppearanceWatch& operator=(const AppearanceWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decisions, without I/O. The portal's color-scheme: 1 prefers dark, 2 prefers light, anything else
// (0 is "no preference") says nothing.
std::optional<bool> portal_prefers_dark(std::optional<unsigned> color_scheme);
// GNOME's keys: color-scheme "prefer-dark" or "prefer-light" decide; otherwise a GTK theme whose name
// ends in "-dark" (any case) is dark.
bool gnome_prefers_dark(std::string_view color_scheme, std::string_view gtk_theme);

}  // namespace halvo::desktop
