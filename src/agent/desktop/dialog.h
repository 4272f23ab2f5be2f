#pragma once
// The interface's side of the native message dialogs (agent/system/dialogs.h).

#include <memory>
#include <string>

#include "agent/system/dialogs.h"

namespace halvo::desktop {

// An informational dialog shown from inside the running event loop: it returns at once and the dialog
// closes itself when answered, so the loop (pairing deadlines, quit) never waits on the user. Main
// thread only; does nothing without a display.
void show_notice(const std::string& title, const std::string& text);

// The platform's dialogs (GTK on Linux). Created by the start-up only.
std::unique_ptr<dialogs::Dialogs> system_dialogs();

}  // namespace halvo::desktop
