#pragma once
// The static assets of the pages, compiled in from the files in assets/ (see cmake/HalvoEmbed.cmake).

#include <string_view>

namespace halvo::ui::assets {

extern const std::string_view main_css;          // the main window's stylesheet
extern const std::string_view pairing_css;       // the pairing window's stylesheet
extern const std::string_view logo_svg;          // the brand image
extern const std::string_view language_menu_js;  // the settings page's language menu
extern const std::string_view dialogs_js;        // the main window's dialogs: Escape, focus kept and returned
extern const std::string_view pairing_js;        // the pairing window's drag, Escape and ready report

}  // namespace halvo::ui::assets
