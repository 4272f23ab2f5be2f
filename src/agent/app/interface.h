#pragma once
// The desktop interface as the start-up wires it: the real pages, the system integration and the
// pairing prompt the control server asks.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "agent/app/startup.h"
#include "agent/desktop/event_loop.h"
#include "agent/server/pairing_prompt.h"

namespace halvo::app {

// The pages of the windows; `trusted` tells whether input can be injected.
desktop::Pages interface_pages(std::function<bool()> trusted);

// The prompt the server uses while the interface runs.
std::shared_ptr<server::PairingPrompt> interface_prompt();

// Shows the folder holding the application directory around `executable` (its nearest ancestor named
// *.app), where the user finds this copy, in the desktop's file manager; nothing when there is none.
void reveal_app(const std::filesystem::path& executable);

// The one-time accessibility prompt as the main window first opens: marks it asked, in the state and
// in settings.json of `data_dir` (asked once per data directory, even when the file cannot be
// written). True when the dialog should show now: only the first time, and only when input cannot
// be injected at all.
bool request_initial_accessibility(state::AppState& state, const std::filesystem::path& data_dir, bool trusted);

// Everything the event loop needs but its platform.
desktop::EventLoop::Deps interface_deps(const Shared& shared, const std::filesystem::path& data_dir,
                                        std::span<const std::string> args);

}  // namespace halvo::app
