#include "agent/desktop/window_prompt.h"

#include "agent/desktop/pair_queue.h"

namespace halvo::desktop {
namespace {

class WindowPrompt final : public server::PairingPrompt {
 public:
  WindowPrompt(PairQueue& queue, PairingHtml html) : queue_(queue), html_(std::move(html)) {}

  bool ask(const server::PairingQuestion& question, const core::CancelToken& cancel) override {
    if (cancel.is_cancelled() || Clock::now() >= question.deadline) return false;
    return queue_.pairing(html_(question.phone_name, question.code, question.theme), cancel, question.deadline,
                          PairingDetails{std::string(question.phone_name), std::string(question.code)});
  }

 private:
  PairQueue& queue_;
  PairingHtml html_;
};

}  // namespace

std::shared_ptr<server::PairingPrompt> window_prompt(PairQueue& queue, PairingHtml pairing_html) {
  return std::make_shared<WindowPrompt>(queue, std::move(pairing_html));
}

}  // namespace halvo::desktop
