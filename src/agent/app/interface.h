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
#include "agent/update_ui/update_ui.h"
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

// Everything the event loop needs but its platform.
desktop::EventLoop::Deps interface_deps(const Shared& shared, const InterfaceLinks& links,
                                        const std::filesystem::path& data_dir, std::span<const std::string> args);

}  // namespace halvo::app
