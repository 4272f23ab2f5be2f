// The loop head of a connection: what it refuses, which event it takes next, and what arrives from
// the phone.

#include <algorithm>
#include <optional>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/l10n/l10n.h"
#include "agent/l10n/platform_texts.h"
#include "agent/server/connection_state.h"
#include "agent/server/pairing_handoff.h"
#include "agent/system/diagnostics.h"
#include "protocol/envelope.h"

namespace halvo::server {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kUpdateText =
    "Bu bilgisayardaki Halvo'un güncellenmesi gerekiyor. Lütfen bilgisayarda Halvo'u açıp güncelleyin.";
constexpr std::string_view kUnreadable = "Mesaj okunamadı.";

// The limits under which a pairing request's name is worth remembering for the lock-out list.
constexpr std::size_t kMaxClientId = 128;
constexpr std::size_t kMaxClientName = 256;

}  // namespace

asio::awaitable<void> Connection::loop() {
  for (;;) {
    if (std::optional<v1::Envelope> refusal = refusal_when_blocked()) {
      co_await send(*refusal);
      co_return;
    }
    if (held_ && !latency_) latency_ = input::LatencyActivity::begin();
    const Clock::time_point now = Clock::now();
    if (now >= next_tick_) next_tick_ = now + options_.tick;
    if (co_await next_event(now) == Flow::End) co_return;
  }
}

// What ends the connection before anything else is taken, if anything does. A plain call: it runs
// once per message, and a coroutine's frame would cost an allocation each time.
std::optional<v1::Envelope> Connection::refusal_when_blocked() {
  if (state_.update_required()) {
    end_reason_ = "update-required";
    return session_.protocol_error(session::kUpdateRequired, kUpdateText);
  }
  // The clock is read for the latency capture only while one runs.
  const std::optional<Clock::time_point> asked = diagnostics::capture_active(context_->diagnostics.get())
                                                     ? std::optional<Clock::time_point>(Clock::now())
                                                     : std::nullopt;
  const bool permitted = accessible();
  if (asked) context_->diagnostics->permission(asked);
  if (!permitted) {
    end_reason_ = "accessibility-required";
    return session_.protocol_error(session::kAccessibilityRequired, l10n::accessibility_refusal());
  }
  return std::nullopt;
}

// Takes the first event that is ready, or sleeps until one may be. A cancelled session goes before
// what the phone sent meanwhile, so that the phone learns why its input is no longer taken.
asio::awaitable<Connection::Flow> Connection::next_event(Clock::time_point now) {
  if (writer_ended_) co_return end("transport-write-failed");
  if (held_ && cancel_.is_cancelled()) co_return co_await on_cancelled();
  if (volume_answer_) co_return co_await on_volume_answer();
  // A frame whose input waits partway keeps its item, so that everything the phone sent after it
  // stays behind it, unread (its silence is judged once the frame is done: see take_item). The
  // heartbeat and the other connections of this worker go on meanwhile.
  if (paused_) {
    if (now < paused_->resume_at) {
      co_await wake_.wait_until(std::min(paused_->resume_at, next_tick_));
      co_return Flow::Continue;
    }
    if (resume_input() == Flow::End) co_return co_await session_lost();
    if (!paused_) take_item();
    co_return Flow::Continue;
  }
  if (item_) {
    if (yields_ > 0) yield_budget_ = kYieldsForInput;  // the turns paid off: keep giving them
    yields_ = 0;
    ++taken_since_sleep_;
    if (std::optional<Flow> flow = on_item()) co_return *flow;
    const Flow flow = co_await on_envelope();
    if (!paused_) take_item();
    co_return flow;
  }
  if (peer_closed_) co_return end("peer-closed");
  if (pending_ && pending_->ready()) co_return co_await on_decision();
  if (now >= idle_due()) co_return end("heartbeat-timeout");
  if (!held_ && !pairing() && now >= authentication_deadline_) co_return end("authentication-timeout");
  if (pairing() && now >= *session_.deadline()) co_return co_await on_pairing_expired();
  // When the phone's next message is already here, the reader needs only a few turns of the context
  // to take it: giving it those turns beats arming a timer and sleeping, and lets a held move take
  // the next one's delta. Past those turns (or the hold limit) the move goes out and the loop sleeps.
  // When nothing of it has arrived, the turns would bring nothing. A control frame waiting in the
  // WebSocket layer also gets its turn: a ping behind a move is then answered before the move goes
  // out, and its pong does not wait for the injection.
  if (!reader_ended_ && yields_ < yield_budget_ && (!held_move_ || now < move_deadline_) && !input_dry()) {
    ++yields_;
    // The turn is queued behind the reader's completion, which the context's queue already holds
    // (from the WebSocket layer's buffer) or takes in from the socket before it gets to this turn.
    co_await asio::post(executor_, asio::use_awaitable);
    co_return Flow::Continue;
  }
  // Turns that brought nothing are cut to a few until they bring something again: at a phone's usual
  // pace the next message is a millisecond away, and every turn is a pass through the context.
  // A message that wakes the loop from its sleep came without the turns' help, so they are not
  // counted for it: else the budget went back to its full size after every sleep.
  if (yields_ >= yield_budget_) yield_budget_ = kYieldsWhenIdle;
  yields_ = 0;
  taken_since_sleep_ = 0;
  flush_held_move();
  co_await wake_.wait_until(held_move_ ? std::min(next_wake(), move_deadline_) : next_wake());
  co_return Flow::Continue;
}

Connection::Clock::time_point Connection::next_wake() const {
  Clock::time_point wake = std::min(next_tick_, idle_due());
  if (!held_ && !pairing()) wake = std::min(wake, authentication_deadline_);
  if (pairing()) wake = std::min(wake, *session_.deadline());
  return wake;
}

// Whether the phone's next message is still to come: nothing of it anywhere between the socket's
// buffer and the reader. The buffers in this process are asked first; the socket's costs a call, and
// is asked only in a burst (more than one message since the loop woke). At a phone's usual pace each
// wake-up brings one message, and the reader found the socket empty a moment ago.
bool Connection::input_dry() {
  if (!ws_.next_layer().holds_nothing()) return false;
  if (taken_since_sleep_ < 2) return true;
  boost::system::error_code failed;
  const std::size_t queued = boost::beast::get_lowest_layer(ws_).socket().available(failed);
  return !failed && queued == 0;
}

// Silence is judged on what has arrived: while the loop was busy (a long injection, say), the phone's
// messages queued up unread, so the reader first gets one tick to deliver them.
Connection::Clock::time_point Connection::idle_due() const {
  return std::max(idle_deadline_, reading_since_ + options_.tick);
}

bool Connection::pairing() const {
  return session_.state() == session::State::Pairing && session_.deadline().has_value();
}

Connection::Flow Connection::end(std::string_view reason) {
  end_reason_ = reason;
  return Flow::End;
}

asio::awaitable<Connection::Flow> Connection::on_cancelled() {
  const std::string reason = state_.session_end_reason(held_->client_id, held_->session_id);
  end_reason_ = reason;
  co_await send(session_.ended(reason));
  co_return Flow::End;
}

asio::awaitable<Connection::Flow> Connection::on_decision() {
  const bool approved = pending_->approved();
  pending_.reset();
  session::Steps steps = pairing_decision(session_, state_, approved, Clock::now());
  co_return co_await dispatch(steps);
}

asio::awaitable<Connection::Flow> Connection::on_pairing_expired() {
  end_reason_ = "pairing-expired";
  pending_.reset();  // closes the prompt
  session::Steps steps = session_.expire_pairing();
  co_await dispatch(steps);
  co_return Flow::End;
}

// Takes the item the reader holds, except a message to decode: for that it answers nothing, and the
// caller goes on to on_envelope and then take_item. A plain call, so that the items that need no
// waiting cost no coroutine frame.
std::optional<Connection::Flow> Connection::on_item() {
  const Item item = *item_;
  // Without the permission the item is dropped; the loop head then refuses.
  if (!accessible()) {
    take_item();
    return Flow::Continue;
  }
  idle_deadline_ = Clock::now() + options_.idle;
  Flow flow = Flow::Continue;
  switch (item) {
    case Item::Binary: return std::nullopt;
    case Item::Text: break;
    case Item::PeerClosed: flow = end("peer-closed"); break;
    case Item::ReadFailed: flow = end("transport-read-failed"); break;
  }
  take_item();
  return flow;
}

void Connection::take_item() {
  item_.reset();
  reading_since_ = Clock::now();
  if (!reader_ended_) read_next();  // a failed read has ended the reading already
}

asio::awaitable<Connection::Flow> Connection::on_envelope() {
  const auto data = read_buffer_.cdata();
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  if (!protocol::decode_into(bytes, envelope_)) {
    co_await send(session_.protocol_error(session::kInvalidMessage, kUnreadable));
    co_return Flow::End;
  }
  // Pointer input of an authenticated phone is what the latency capture times; while none runs this
  // costs the one flag test.
  std::optional<Clock::time_point> decoded;
  bool timed = false;
  if (diagnostics::capture_active(context_->diagnostics.get())) {
    decoded = Clock::now();
    timed = carries_pointer_input();
    if (timed) context_->diagnostics->begin_frame(arrived_);
  }
  // What the phone sends after its moves may be answered only once they are out.
  if (!envelope_.has_input_frame()) flush_held_move();
  if (envelope_.has_pair_request()) {
    if (auto minutes = admit_pair_request()) {
      const std::string sentence = l10n::pairing_wait(static_cast<unsigned>(*minutes));
      co_await send(session_.protocol_error(session::kPairingRefused, sentence));
      co_return Flow::End;
    }
  }
  const Clock::time_point now = Clock::now();
  const std::string& fingerprint = state_.identity().fingerprint;
  state_.with_store([&](trust::PairStore& store) {
    thread_.check();  // called at once, on this thread
    session_.on_envelope(envelope_, store, now, fingerprint, steps_);
  });
  // Input alone needs no waiting: carried out by a plain call, without the frame of a coroutine.
  Flow flow = Flow::Continue;
  if (only_input(steps_)) {
    flow = inject_all(steps_);
    if (flow == Flow::End) flow = co_await session_lost();  // as dispatch() does
  } else {
    flow = co_await dispatch(steps_);
  }
  if (timed && flow == Flow::Continue) context_->diagnostics->frame(arrived_, decoded);
  co_return flow;
}

bool Connection::carries_pointer_input() const {
  return session_.state() == session::State::Authenticated && envelope_.has_input_frame() &&
         envelope_.input_frame().pointer_size() > 0;
}

// Remembers the requesting phone's name for the lock-out list, and answers how many minutes the
// phone is still locked out, if it is.
std::optional<std::uint64_t> Connection::admit_pair_request() {
  const v1::PairRequest& request = envelope_.pair_request();
  const std::string& id = request.client_id();
  const bool sized = !id.empty() && id.size() <= kMaxClientId && request.client_name().size() <= kMaxClientName;
  // A phone may ask without a Hello first; only an id that contradicts the Hello's is not this phone's.
  if (sized && (session_.client_id().empty() || id == session_.client_id())) {
    state_.remember_pairing_name(id, request.client_name());
  }
  return state_.pairing_wait_minutes(id);
}

}  // namespace halvo::server
