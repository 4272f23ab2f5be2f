#pragma once
// The question put to the user when a phone asks to pair. The answer comes from the desktop's pairing
// window; until one exists (or when its loop is not running) the no-interface prompt refuses at once.

#include <chrono>
#include <memory>
#include <string>

#include "agent/settings/settings.h"
#include "core/cancel.h"

namespace halvo::server {

struct PairingQuestion {
  std::string phone_name;  // already replaced by "Bir telefon" / "A phone" when the phone sent none
  std::string code;
  std::string device_name;  // this computer's name
  settings::Theme theme = settings::Theme::System;
  std::chrono::steady_clock::time_point deadline;
};

class PairingPrompt {
 public:
  virtual ~PairingPrompt() = default;
  // Blocks until the user answers, the deadline passes or `cancel` fires; true only when the user
  // approved before the deadline. Runs on a blocking-pool thread, never on a runtime worker.
  virtual bool ask(const PairingQuestion& question, const core::CancelToken& cancel) = 0;
};

// Refuses every request at once: what the agent answers when no one can be asked.
std::shared_ptr<PairingPrompt> no_interface_prompt();

}  // namespace halvo::server
