#include "agent/desktop/desktop_files.h"

// The files of data/, compiled in by halvo_embed (src/agent/desktop/CMakeLists.txt), each named after
// its path below data/.
namespace halvo::desktop::data {
extern const std::string_view com_Halvo_Halvo_desktop_in;
extern const std::string_view icons_hicolor_16x16_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_22x22_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_24x24_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_32x32_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_48x48_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_64x64_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_128x128_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_256x256_apps_com_Halvo_Halvo_png;
extern const std::string_view icons_hicolor_scalable_apps_com_Halvo_Halvo_svg;
extern const std::string_view icons_hicolor_symbolic_apps_com_Halvo_Halvo_symbolic_svg;
extern const std::string_view icons_tray_tray_on_dark_panel_png;
extern const std::string_view icons_tray_tray_on_light_panel_png;
extern const std::string_view icons_tray_tray_on_dark_panel_argb;
extern const std::string_view icons_tray_tray_on_light_panel_argb;
}  // namespace halvo::desktop::data

namespace halvo::desktop {

namespace {

std::span<const unsigned char> bytes(std::string_view file) {
  return {reinterpret_cast<const unsigned char*>(file.data()), file.size()};
}

}  // namespace

std::span<const IconFile> icon_files() {
  // Built on first use: the embedded files are constants of another translation unit.
  static const IconFile kIcons[] = {
      {"hicolor/16x16/apps/com.Halvo.Halvo.png", 16, bytes(data::icons_hicolor_16x16_apps_com_Halvo_Halvo_png)},
      {"hicolor/22x22/apps/com.Halvo.Halvo.png", 22, bytes(data::icons_hicolor_22x22_apps_com_Halvo_Halvo_png)},
      {"hicolor/24x24/apps/com.Halvo.Halvo.png", 24, bytes(data::icons_hicolor_24x24_apps_com_Halvo_Halvo_png)},
      {"hicolor/32x32/apps/com.Halvo.Halvo.png", 32, bytes(data::icons_hicolor_32x32_apps_com_Halvo_Halvo_png)},
      {"hicolor/48x48/apps/com.Halvo.Halvo.png", 48, bytes(data::icons_hicolor_48x48_apps_com_Halvo_Halvo_png)},
      {"hicolor/64x64/apps/com.Halvo.Halvo.png", 64, bytes(data::icons_hicolor_64x64_apps_com_Halvo_Halvo_png)},
      {"hicolor/128x128/apps/com.Halvo.Halvo.png", 128, bytes(data::icons_hicolor_128x128_apps_com_Halvo_Halvo_png)},
      {"hicolor/256x256/apps/com.Halvo.Halvo.png", 256, bytes(data::icons_hicolor_256x256_apps_com_Halvo_Halvo_png)},
      {"hicolor/scalable/apps/com.Halvo.Halvo.svg", 0, bytes(data::icons_hicolor_scalable_apps_com_Halvo_Halvo_svg)},
      {"hicolor/symbolic/apps/com.Halvo.Halvo-symbolic.svg", 0,
       bytes(data::icons_hicolor_symbolic_apps_com_Halvo_Halvo_symbolic_svg)},
  };
  return kIcons;
}

std::string_view desktop_entry_template() { return data::com_Halvo_Halvo_desktop_in; }

std::span<const unsigned char> tray_png(bool dark_panel) {
  return bytes(dark_panel ? data::icons_tray_tray_on_dark_panel_png : data::icons_tray_tray_on_light_panel_png);
}

std::span<const unsigned char> tray_argb(bool dark_panel) {
  return bytes(dark_panel ? data::icons_tray_tray_on_dark_panel_argb : data::icons_tray_tray_on_light_panel_argb);
}

}  // namespace halvo::desktop
