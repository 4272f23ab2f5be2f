#pragma once
// The server's pairing question answered through the desktop's pairing window.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/server/pairing_prompt.h"

namespace halvo::desktop {

struct PairQueue;

using PairingHtml = std::function<std::string(std::string_view name, std::string_view code, settings::Theme)>;

// Renders the pairing page on the asking thread and waits for the loop's answer through `queue`
// (see PairQueue::pairing), which must outlive the prompt.
std::shared_ptr<server::PairingPrompt> window_prompt(PairQueue& queue, PairingHtml pairing_html);

}  // namespace halvo::desktop
