#pragma once
// The tray without a toolkit: the status item and its menu spoken directly over D-Bus
// (org.kde.StatusNotifierItem and com.canonical.dbusmenu), and GLib's main loop in place of GTK's.
// Used when a tray host (a StatusNotifierWatcher) runs at start-up: the agent then maps no GTK until
// a window or a dialog is first needed.

#include <memory>

#include "agent/desktop/panel.h"
#include "agent/desktop/toolkit.h"
#include "core/error.h"

namespace halvo::desktop::sni {

// Whether a StatusNotifierWatcher owns its name on the session bus now.
bool watcher_present();
// The status item, registered with the watcher now and again whenever the watcher's name changes hands.
core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts);
// GLib's main loop with the tray above; dialogs and notices come from the toolkit module, loaded when
// first asked for.
Toolkit& toolkit();

}  // namespace halvo::desktop::sni
