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

// Everything the event loop needs but its platform.
desktop::EventLoop::Deps interface_deps(const Shared& shared, const std::filesystem::path& data_dir,
                                        std::span<const std::string> args);

}  // namespace halvo::app
