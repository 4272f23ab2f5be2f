#pragma once
// The desktop integration files of data/ (see data/README.md), compiled into the program: the
// launcher entry's template, the application icon in every size, the symbolic tray icon, and the
// tray pictures for hosts that take pixels only.

#include <span>
#include <string_view>

namespace halvo::desktop {

// The name of the desktop entry, the icons and the windows' class: a desktop matches them by it.
inline constexpr std::string_view kAppId = "com.Halvo.Halvo";
// The tray's icon by name, for hosts that look it up in the item's theme path and recolour it.
inline constexpr std::string_view kTrayIconName = "com.Halvo.Halvo-symbolic";
// The size of the tray pictures, in pixels each way.
inline constexpr int kTrayPixels = 32;

struct IconFile {
  std::string_view path;  // under an icons directory, e.g. "hicolor/48x48/apps/com.Halvo.Halvo.png"
  int size = 0;           // pixels each way; 0 for an SVG
  std::span<const unsigned char> bytes;
};

// Every size of the application icon and the symbolic icon, as a theme lays them out.
std::span<const IconFile> icon_files();
// The launcher entry with "@EXEC@" in place of the command.
std::string_view desktop_entry_template();
// The tray picture for a dark or a light panel: a PNG, and the same pixels as big-endian ARGB32.
std::span<const unsigned char> tray_png(bool dark_panel);
std::span<const unsigned char> tray_argb(bool dark_panel);

}  // namespace halvo::desktop
