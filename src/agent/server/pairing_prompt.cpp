/*
 * Supplies a prompt that answers no without looking at the question or the cancel token, so it
 * never blocks.
 */
#include "agent/server/pairing_prompt.h"

namespace halvo::server {
namespace {

class NoInterfacePrompt final : public PairingPrompt {
 public:
  bool ask(const PairingQuestion&, const core::CancelToken&) override { return false; }
};

}  // namespace

std::shared_ptr<PairingPrompt> no_interface_prompt() { return std::make_shared<NoInterfacePrompt>(); }

}  // namespace halvo::server
