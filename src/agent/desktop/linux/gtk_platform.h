#pragma once
// The GTK side of the desktop interface: WebKitGTK windows and the AppIndicator tray item. Events
// they produce (page messages, close requests, menu clicks) go to `post` on the main thread.

#include <functional>
#include <memory>

#include "agent/desktop/event_loop.h"
#include "agent/desktop/panel.h"

namespace halvo::desktop::gtk {

using Post = std::function<void(Event)>;

core::Result<std::unique_ptr<Panel>> web_panel(const std::string& html, PanelKind kind, const Post& post);
core::Result<std::unique_ptr<StatusItem>> indicator(const MenuTexts& texts);

}  // namespace halvo::desktop::gtk
