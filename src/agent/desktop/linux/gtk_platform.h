#pragma once
// The GTK side of the desktop interface, inside the interface modules: WebKitGTK windows, the
// AppIndicator tray item and message dialogs. Events the windows produce (page messages, close
// requests) go to their `post` on the main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "agent/desktop/toolkit.h"

namespace halvo::desktop::gtk {

// The agent's host, as handed to the module's entry point (each module keeps its own reference).
void set_host(const ToolkitHost& host);
const ToolkitHost& host();
// Hands GDK's X connection to the agent (ToolkitHost::x_display_opened); call it right after GTK opened
// its display, which put in GDK's own Xlib I/O error handler.
void hand_over_x_display();

core::Result<std::unique_ptr<Panel>> web_panel(const PanelSetup& setup, const Post& post);
// Hands the pairing window of `request` the activation token its next presentation carries.
void pass_activation_token(std::uint64_t request, std::string token);
core::Result<std::unique_ptr<StatusItem>> indicator(const MenuTexts& texts);
std::unique_ptr<dialogs::Dialogs> dialogs();
void show_notice(const std::string& title, const std::string& text);

}  // namespace halvo::desktop::gtk
