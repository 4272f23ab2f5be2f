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
#include "agent/state/interface_flags.h"
#include "agent/ui/update_ui.h"
#include "agent/updater/updater.h"

namespace halvo::app {

// What the interface shares with the rest of the run, owned by the start-up and outliving the loop.
struct InterfaceLinks {
  state::InterfaceFlags& flags;
  desktop::PairQueue& pair_queue;
  updater::Updater& updater;
};

// The pages of the windows; `trusted` tells whether input can be injected. Each page drawn is
// recorded in `shown`, the update part of the main window's page.
desktop::Pages interface_pages(std::function<bool()> trusted, const updater::Updater& updater,
                               std::shared_ptr<update_ui::Shown> shown);

// The prompt the server uses while the interface runs: requests go to the loop through `queue`.
std::shared_ptr<server::PairingPrompt> interface_prompt(desktop::PairQueue& queue);

// Shows the folder holding the application directory around `executable` (its nearest ancestor named
// *.app), where the user finds this copy, in the desktop's file manager; nothing when there is none.
void reveal_app(const std::filesystem::path& executable);

// The one-time accessibility prompt as the main window first opens: marks it asked, in the state and
// in settings.json of `data_dir` (asked once per data directory, even when the file cannot be
// written). True when the dialog should show now: only the first time, and only when input cannot
// be injected at all.
bool request_initial_accessibility(state::AppState& state, const std::filesystem::path& data_dir, bool trusted);

// Everything the event loop needs but its platform.
desktop::EventLoop::Deps interface_deps(const Shared& shared, const InterfaceLinks& links,
                                        const std::filesystem::path& data_dir, std::span<const std::string> args);

}  // namespace halvo::app
