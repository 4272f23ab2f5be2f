#pragma once
// Scripts evaluated in the main window to update it without reloading. Each `*_script` builds the
// text; the function of the same name without the suffix evaluates it in a web view.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/settings/settings.h"
#include "agent/ui/home.h"
#include "agent/ui/web_view.h"

namespace halvo::ui {

// Swaps a freshly rendered document into the live page; `page` is "home" or "settings". The head and
// the root's data-maximized stay, so a maximised window stays drawn as maximised.
std::string render_page_script(std::string_view document, std::string_view page);
void render_page(WebView& view, const HomeSnapshot& snapshot, const settings::Settings& draft, std::string_view page);

// Updates the link status, connection button, device lists and restricted count in place; opens the
// restrictions disclosure only when the count rises from 0.
std::string refresh_status_script(const HomeSnapshot& snapshot);
void refresh_status(WebView& view, const HomeSnapshot& snapshot);

std::string update_maximize_button_script(bool maximized);
void update_maximize_button(WebView& view, bool maximized);

std::string_view clear_settings_notice_script();
void clear_settings_notice(WebView& view);

// The settings notice after a save attempt.
std::string settings_notice_script(std::string_view text, bool saved);

// The quit dialog: its text (naming the connected phone when there is one), and the script that
// fills and shows it; the cancel script hides it again.
std::string quit_text(const std::optional<std::string>& connected_name);
std::string quit_dialog_script(const std::optional<std::string>& connected_name);
std::string_view quit_cancel_script();

// The entrance animation played before a window is shown (the native part of revealing a window,
// showing, de-miniaturising and focusing it, is the window's).
std::string_view reveal_window_script();

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// The native window colour behind a page, so that no light or dark flash shows while it loads.
Rgb window_background(std::string_view document, bool pairing);

}  // namespace halvo::ui
