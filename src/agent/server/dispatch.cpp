// Carrying out the steps that the session returns.

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "agent/l10n/l10n.h"
#include "agent/server/connection_state.h"
#include "agent/server/pairing_handoff.h"

namespace halvo::server {
namespace asio = boost::asio;

namespace {
constexpr std::string_view kComputerBusy = "Bu bilgisayar başka bir telefon tarafından kullanılıyor.";
constexpr std::string_view kApprovalBusy = "Başka bir eşleşme onayı bekleniyor.";
// A held move is sent once it is this far (pixels on an axis), long before the sum could overflow.
constexpr std::int32_t kMergedMoveLimit = 1'000'000;
}  // namespace

asio::awaitable<Connection::Flow> Connection::dispatch(session::Steps& steps) {
  for (session::Step& step : steps) {
    Flow flow = Flow::End;  // Close
    if (auto* input = std::get_if<session::Input>(&step)) {
      flow = inject(*input->frame);
      if (flow == Flow::End) co_return co_await session_lost();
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

bool Connection::only_input(const session::Steps& steps) {
  return std::all_of(steps.begin(), steps.end(),
                     [](const session::Step& step) { return std::holds_alternative<session::Input>(step); });
}

// dispatch() for steps that are all input.
Connection::Flow Connection::inject_all(const session::Steps& steps) {
  for (const session::Step& step : steps) {
    if (inject(*std::get<session::Input>(step).frame) == Flow::End) return Flow::End;
  }
  return Flow::Continue;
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
    case ApprovalStart::Started: pending_ = std::move(started.pending); co_return Flow::Continue;
    case ApprovalStart::Busy:
      co_await send(session_.protocol_error(session::kBusy, kApprovalBusy));
      co_return Flow::End;
    case ApprovalStart::NotPairing: break;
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
  apply_commands(0);
  return Flow::Continue;
}

// Under an input guard: the frame's commands from `next` on, up to one that the backend can carry out
// only partway for now; the rest of the frame then waits with it (see resume_input).
void Connection::apply_commands(std::size_t next) {
  for (; next < commands_.size(); ++next) {
    const input::InputCommand& command = commands_[next];
    if (const auto* move = std::get_if<input::command::MoveRelative>(&command)) {
      hold_move(*move);
      continue;
    }
    apply_held_move();  // every other command keeps its place after the moves before it
    if (const std::optional<Clock::time_point> resume_at = state_.apply_input(command)) {
      paused_ = Paused{next + 1, *resume_at};
      return;
    }
  }
  if (held_move_ && (std::abs(held_move_->dx) > kMergedMoveLimit || std::abs(held_move_->dy) > kMergedMoveLimit)) {
    apply_held_move();
  }
}

// The waits of a paused frame hold no lock and leave the worker free: the session is authorised again
// for each part, so a takeover, a disconnect or the end of connections stops the rest at once (and
// the release of the session drops what the backend still held of it).
Connection::Flow Connection::resume_input() {
  const Paused paused = *paused_;
  paused_.reset();
  if (!held_) return Flow::End;
  auto guard = state_.authorize_input(held_->client_id, held_->session_id);
  if (!guard) return Flow::End;
  if (const std::optional<Clock::time_point> resume_at = state_.resume_input()) {
    paused_ = Paused{paused.next, *resume_at};
    return Flow::Continue;
  }
  apply_commands(paused.next);
  return Flow::Continue;
}

// Relative moves that arrive faster than the system takes them are summed (after scaling, so the
// pointer ends exactly where the separate moves would have put it) instead of queueing behind each
// other: a move is held, and the moves of messages that are already here are added to it. The sum
// goes out before any other command, once no further message is ready (see next_event), or after
// kMoveHoldLimit.
void Connection::hold_move(const input::command::MoveRelative& move) {
  if (!held_move_) {
    held_move_.emplace();
    move_deadline_ = Clock::now() + kMoveHoldLimit;
  }
  held_move_->dx += move.dx;
  held_move_->dy += move.dy;
}

// Under an input guard.
void Connection::apply_held_move() {
  if (!held_move_) return;
  const input::InputCommand move = *held_move_;
  held_move_.reset();
  state_.apply_input(move);
}

void Connection::flush_held_move() {
  if (!held_move_) return;
  std::optional<state::InputGuard> guard;
  if (held_) guard = state_.authorize_input(held_->client_id, held_->session_id);
  if (guard) apply_held_move();
  held_move_.reset();  // the session is gone: its input goes nowhere
  // The move goes out as the loop is about to sleep, after the last message was taken: while it was
  // injected (for long, at times) the reader could deliver nothing, so its tick starts now.
  reading_since_ = Clock::now();
}

// Input or a volume request was refused for this connection's session. A cancellation that was
// waiting for the session while it injected has been applied by that refusal: the phone learns why,
// exactly as when the loop notices the cancellation first. Otherwise the session is simply gone.
asio::awaitable<Connection::Flow> Connection::session_lost() {
  if (held_ && cancel_.is_cancelled()) co_return co_await on_cancelled();
  co_return Flow::End;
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
  std::vector<std::string> warnings = state_.input_warnings();
  for (std::string& warning : warnings) warning = l10n::protocol_text(warning);
  const bool granted = accessible();
  const bool volume = co_await volume_readable();
  co_return co_await send(session_.capabilities(granted, warnings, volume));
}

}  // namespace halvo::server
