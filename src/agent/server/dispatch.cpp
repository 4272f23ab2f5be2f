// Carrying out the steps that the session returns.

#include <variant>

#include "agent/server/connection_state.h"
#include "agent/server/pairing_handoff.h"

namespace halvo::server {
namespace asio = boost::asio;

namespace {
constexpr std::string_view kComputerBusy = "Bu bilgisayar başka bir telefon tarafından kullanılıyor.";
constexpr std::string_view kApprovalBusy = "Başka bir eşleşme onayı bekleniyor.";
}  // namespace

asio::awaitable<Connection::Flow> Connection::dispatch(session::Steps& steps) {
  for (session::Step& step : steps) {
    Flow flow = Flow::End;  // Close
    if (auto* input = std::get_if<session::Input>(&step)) {
      flow = inject(*input->frame);
    } else if (auto* send_step = std::get_if<session::Send>(&step)) {
      flow = co_await send(send_step->envelope);
    } else if (auto* approval = std::get_if<session::RequestApproval>(&step)) {
      flow = co_await request_approval(*approval);
    } else if (auto* level = std::get_if<session::Volume>(&step)) {
      flow = co_await volume(*level);
    } else if (auto* claim_step = std::get_if<session::Claim>(&step)) {
      flow = co_await claim(*claim_step);
    }
    if (flow == Flow::End) co_return Flow::End;
  }
  co_return Flow::Continue;
}

asio::awaitable<Connection::Flow> Connection::send(const v1::Envelope& envelope) {
  auto sent = co_await server::send(queue_, envelope, options_.send);
  if (sent) co_return Flow::Continue;
  send_error_ = std::move(sent.error());
  co_return Flow::End;
}

asio::awaitable<Connection::Flow> Connection::request_approval(const session::RequestApproval& step) {
  StartedApproval started = start_approval(*context_, session_, step, waker());
  switch (started.outcome) {
    case ApprovalStart::Started:
      pending_ = std::move(started.pending);
      co_return Flow::Continue;
    case ApprovalStart::Busy:
      co_await send(session_.protocol_error(session::kBusy, kApprovalBusy));
      co_return Flow::End;
    case ApprovalStart::NotPairing:
      break;
  }
  co_return Flow::End;
}

// Inline on the connection's task: authorise, map and inject with no further queueing. The guard
// keeps the session from being released or replaced halfway through the frame.
Connection::Flow Connection::inject(const v1::InputFrame& frame) {
  if (!held_) return Flow::End;
  auto guard = state_.authorize_input(held_->client_id, held_->session_id);
  if (!guard) return Flow::End;
  const settings::Settings settings = state_.settings();
  const input::InputSettings mapping{settings.pointer_sensitivity, settings.pointer_acceleration,
                                     settings.scroll_sensitivity};
  commands_.clear();
  input::map_frame(frame, mapping, remainders_, commands_);
  for (const input::InputCommand& command : commands_) state_.apply_input(command);
  return Flow::Continue;
}

asio::awaitable<Connection::Flow> Connection::volume(const session::Volume& step) {
  if (!held_) co_return Flow::End;
  std::optional<float> level;
  {
    auto guard = state_.authorize_input(held_->client_id, held_->session_id);
    if (!guard) co_return Flow::End;
    if (input::VolumeControl* control = context_->volume.get()) {
      if (step.level) static_cast<void>(control->set_master_volume(*step.level));
      level = control->master_volume();
    }
  }
  if (!level) co_return Flow::Continue;  // unreadable: nothing to report, the session goes on
  v1::Envelope report = session_.next_envelope();
  report.mutable_volume_level()->set_level(*level);
  co_return co_await send(report);
}

asio::awaitable<Connection::Flow> Connection::claim(const session::Claim& step) {
  std::optional<state::Claim> claimed = state_.claim(step.client_id);
  if (!claimed) {
    co_await send(session_.protocol_error(session::kBusy, kComputerBusy));
    co_return Flow::End;
  }
  held_ = Held{step.client_id, claimed->session_id};
  cancel_ = claimed->cancel;
  cancel_watch_ = cancel_.on_cancel(waker());
  const std::vector<std::string> warnings = state_.input_warnings();
  const bool granted = accessible();
  const bool volume_readable = context_->volume && context_->volume->master_volume().has_value();
  co_return co_await send(session_.capabilities(granted, warnings, volume_readable));
}

}  // namespace halvo::server
