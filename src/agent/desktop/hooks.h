#pragma once
// Everything the event loop calls outside itself, gathered so that the start-up wires the real
// functions and tests wire recorders. Pages are pure text (HTML documents or scripts to evaluate).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/settings/settings.h"
#include "agent/state/app_state.h"
#include "core/error.h"

namespace halvo::desktop {

// The page generators of the main and pairing windows.
struct Pages {
  // The whole main-window document for these (draft) settings.
  std::function<std::string(state::AppState&, const settings::Settings&)> home_with_settings;
  // A script swapping the live document for `page` ("home" or "settings") rendered from the draft.
  std::function<std::string(state::AppState&, const settings::Settings&, std::string_view page)> render_page;
  // A script updating the live parts of the main window.
  std::function<std::string(state::AppState&)> refresh_status;
  std::function<std::string(bool maximized)> update_maximize_button;
  std::function<std::string()> clear_settings_notice;
  // The settings notice after a save attempt.
  std::function<std::string(std::string_view text, bool saved)> settings_notice;
  // The quit dialog, filled for the connected phone (if any) and shown; and the script hiding it.
  std::function<std::string(const std::optional<std::string>& connected_name)> quit_dialog;
  std::function<std::string()> quit_cancel;
  // The entrance played as a window is first shown; may be empty.
  std::function<std::string()> reveal_script;
  // The pairing window's document.
  std::function<std::string(std::string_view name, std::string_view code, settings::Theme)> pairing_html;
  // The script putting a countdown text into the pairing window.
  std::function<std::string(std::string_view text)> countdown;
};

// The updater, as far as the window and the menu reach it. Any member may be empty (no updater).
struct UpdaterHooks {
  std::function<std::optional<std::string>()> tray_label;
  // Runs an "update-…" command word.
  std::function<void(std::string_view)> action;
  // A script refreshing the update presentation in the main window.
  std::function<std::string()> refresh_script;
  // Whether the updater asked for the window to open (clears its request).
  std::function<bool()> take_open_request;
};

// System integration used by the loop and its commands.
struct SystemHooks {
  std::function<bool()> accessibility_trusted;
  // Explains whether input can be injected (the menu item and the page's notice).
  std::function<void()> request_accessibility;
  // The one-time prompt when the main window first opens.
  std::function<void(state::AppState&)> request_initial_accessibility;
  std::function<void()> reveal_app;
  // Opens a web address or folder with the desktop's handler.
  std::function<void(const std::string&)> open;
  std::function<core::Result<void>(bool)> set_launch_on_login;
  // Where settings.json lives; an error when it cannot be determined.
  std::function<core::Result<std::filesystem::path>()> settings_dir;
  std::string support_url;
};

}  // namespace halvo::desktop
