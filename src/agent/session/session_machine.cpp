/*
 * Turns envelopes, approval answers and the pairing timeout into ordered steps while moving one
 * session between its states. A hello with a token the store accepts leads straight to
 * Authenticated; otherwise a pair request opens a timed window, which on_approval or
 * expire_pairing brings to an end. Answered refusals go through refuse, which keeps the session,
 * or fail, which ends it. Outgoing envelopes take their number from one shared counter when they
 * are built, so they must be sent in the order they were made for seq to rise on the wire.
 */
#include "agent/session/session_machine.h"

#include <utility>

#include "agent/l10n/l10n.h"
#include "agent/session/client_validity.h"
#include "agent/session/frame_limits.h"
#include "core/crypto.h"
#include "core/version.h"

namespace halvo::session {
namespace {

// Chosen by the build from the target system and processor (see this folder's CMakeLists.txt).
constexpr std::string_view kOs = HALVO_SESSION_OS;
constexpr std::string_view kArchitecture = HALVO_SESSION_ARCH;

// Shared by the three paths that can find the window over: an incoming envelope, a late approval
// and the timer.
constexpr std::string_view kExpired = "Eşleşme kodunun süresi doldu. Yeniden bağlanmayı deneyin.";
constexpr std::string_view kIdentityMissing = "Telefon kimliği eksik.";

// The body also counts as not set when the phone sent a member that this build's schema does not
// know, because protobuf keeps that as an unknown field.
bool has_message_body(const v1::Envelope& envelope) { return envelope.body_case() != v1::Envelope::BODY_NOT_SET; }

}  // namespace

SessionMachine::SessionMachine(std::chrono::milliseconds pairing_window) : pairing_window_(pairing_window) {
  core::random_fill(server_nonce_);
}

Steps SessionMachine::on_envelope(v1::Envelope& envelope, trust::PairStore& store, Clock::time_point now,
                                  std::string_view fingerprint) {
  Steps steps;
  on_envelope(envelope, store, now, fingerprint, steps);
  return steps;
}

void SessionMachine::on_envelope(v1::Envelope& envelope, trust::PairStore& store, Clock::time_point now,
                                 std::string_view fingerprint, Steps& steps) {
  steps.clear();
  // A pairing window that has run out ends the session whatever arrives, so that a phone cannot keep an
  // expired code alive by sending heartbeats before the timer fires.
  if (state_ == State::Pairing && deadline_ && now >= *deadline_) return fail(kPairingExpired, kExpired, steps);
  if (envelope.protocol_version() != kProtocolVersion) {
    return fail(kInvalidMessage, "Protokol sürümü desteklenmiyor.", steps);
  }
  if (!has_message_body(envelope)) return fail(kInvalidMessage, "Tanınmayan kontrol mesajı.", steps);

  switch (envelope.body_case()) {
    case v1::Envelope::kHello: return on_hello(envelope.hello(), store, steps);
    case v1::Envelope::kPairRequest: return on_pair_request(envelope.pair_request(), now, fingerprint, steps);
    case v1::Envelope::kPairDecision:
      // Only an explicit false counts. A missing field or a true changes nothing, because approval
      // is given on this computer through on_approval.
      if (envelope.pair_decision().has_approve() && !envelope.pair_decision().approve()) {
        fail(kPairingRefused, "Eşleşme telefondan iptal edildi.", steps);
      }
      return;
    case v1::Envelope::kInputFrame: return on_input(envelope.input_frame(), steps);
    case v1::Envelope::kHeartbeat: return;  // the connection has already counted it as activity
    // The phone ends the session by its own wish, so it gets a Close with no ProtocolError before
    // it.
    case v1::Envelope::kSessionEnd:
      state_ = State::Ended;
      leave_pairing();
      steps.emplace_back(Close{});
      return;
    case v1::Envelope::kVolumeLevel: return on_volume(envelope.volume_level(), steps);
    default:
      // Members that only the agent sends.
      return fail(kInvalidMessage, "Tanınmayan kontrol mesajı.", steps);
  }
}

void SessionMachine::on_hello(const v1::Hello& hello, trust::PairStore& store, Steps& steps) {
  // The state alone would not catch a second hello: an unpaired phone stays Initial after its
  // first one, and only the stored id shows that it has already introduced itself.
  if (state_ != State::Initial || !client_id_.empty()) {
    return fail(kInvalidMessage, "Telefon kimliği oturum sırasında değiştirilemez.", steps);
  }
  // Only a newer version is refused here, so an unset field, read as 0, passes. The envelope's own
  // version has already been required to match exactly.
  if (hello.protocol_version() > kProtocolVersion) {
    return fail(kInvalidMessage, "Telefon protokolü desteklenmiyor.", steps);
  }
  // The token's length is checked before the store sees it: hashing an unbounded secret is work the
  // phone should not be able to ask for.
  if (!valid_client(hello.client_id(), hello.client_name()) || hello.token().size() > kMaxTokenBytes) {
    return fail(kInvalidMessage, kIdentityMissing, steps);
  }
  // Kept even without a token: this id blocks a second hello and is what a later pair request must
  // match.
  client_id_ = hello.client_id();
  client_name_ = hello.client_name();
  if (hello.token().empty()) return;  // an unpaired phone; it pairs next under this id

  // A rejected token ends the session, so the phone has to reconnect before it can ask for a new
  // pairing.
  if (!store.verify(client_id_, hello.token())) {
    return fail(kUnknownPairing, "Kayıtlı eşleşme bulunamadı. Yeniden eşleş.", steps);
  }
  // A name that cannot be saved only leaves the old one in the device list; the session is not worth
  // refusing for it.
  static_cast<void>(store.update_name(client_id_, client_name_));
  // Authenticated says only that the token matched. Whether the phone gets the computer is settled
  // later, when the connection carries out the Claim.
  state_ = State::Authenticated;
  steps.emplace_back(Claim{client_id_});
}

void SessionMachine::on_pair_request(const v1::PairRequest& request, Clock::time_point now,
                                     std::string_view fingerprint, Steps& steps) {
  // A repeated request during pairing leaves the code and the deadline as they are, so a phone
  // cannot stretch its window by asking again.
  switch (state_) {
    case State::Pairing: return refuse(kBusy, "Başka bir eşleşme onayı bekleniyor.", steps);
    case State::Authenticated: return refuse(kBusy, "Bu telefon zaten eşleşmiş.", steps);
    case State::Ended: steps.emplace_back(Close{}); return;
    case State::Initial: break;
  }
  // A hello is optional before pairing, but once one has named an id the request must use the
  // same: after a hello as "a", a request for "b" ends the session.
  if (!valid_client(request.client_id(), request.client_name()) ||
      (!client_id_.empty() && client_id_ != request.client_id())) {
    return fail(kInvalidMessage, kIdentityMissing, steps);
  }
  client_id_ = request.client_id();
  // An empty name in the request keeps the one given in the hello.
  if (!request.client_name().empty()) client_name_ = request.client_name();
  code_ = trust::PairStore::pairing_code();
  // The deadline itself is already too late, as the checks use >=: with a 60 s window opened at
  // second 10, an approval at second 70 is expired.
  deadline_ = now + pairing_window_;
  state_ = State::Pairing;

  v1::Envelope challenge = next_envelope();
  v1::PairChallenge& body = *challenge.mutable_pair_challenge();
  body.set_code(code_);
  body.set_server_nonce(server_nonce_.data(), server_nonce_.size());
  body.set_fingerprint(fingerprint.data(), fingerprint.size());
  // Rounded up so that a shortened window is never announced as 0: 1500 ms gives 2 and 300 ms
  // gives 1, where a plain cast would give 1 and 0.
  body.set_valid_for_seconds(
      static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::seconds>(pairing_window_).count()));
  steps.emplace_back(Send{std::move(challenge)});
  steps.emplace_back(RequestApproval{client_name_, code_});
}

void SessionMachine::on_input(const v1::InputFrame& frame, Steps& steps) {
  // Refused without ending the session, so a phone that sends input too early can still go on to
  // pair.
  if (state_ != State::Authenticated) return refuse(kNotPaired, "Eşleşmeden kontrol gönderilemez.", steps);
  if (!valid_frame(frame)) return fail(kInvalidMessage, "Kontrol verisi geçersiz.", steps);
  steps.emplace_back(Input{&frame});
}

void SessionMachine::on_volume(const v1::VolumeLevel& volume, Steps& steps) {
  if (state_ != State::Authenticated) return;
  // Presence is tested, not the value: a message without a level only asks for the current volume,
  // while a level of 0.0 is a real request for silence.
  if (!volume.has_level()) {
    steps.emplace_back(Volume{std::nullopt});
    return;
  }
  if (!valid_volume(volume.level())) return fail(kInvalidMessage, "Ses seviyesi geçersiz.", steps);
  steps.emplace_back(Volume{volume.level()});
}

Steps SessionMachine::on_approval(bool approved, trust::PairStore& store, Clock::time_point now,
                                  std::string_view device_id, std::string_view device_name) {
  Steps steps;
  if (state_ != State::Pairing) return steps;  // a decision that arrived after the pairing ended
  // Expiry is tested before the answer, so a yes that arrives after the deadline but before the
  // timer is handled saves nothing and is reported as expired.
  if (deadline_ && now >= *deadline_) {
    fail(kPairingExpired, kExpired, steps);
  } else if (!approved) {
    fail(kPairingRefused, "Eşleşme bilgisayarda reddedildi.", steps);
  } else {
    approve(store, device_id, device_name, steps);
  }
  return steps;
}

void SessionMachine::approve(trust::PairStore& store, std::string_view device_id, std::string_view device_name,
                             Steps& steps) {
  std::string token = trust::PairStore::random_token();
  // The token is stored before the state changes or anything is sent. If saving fails, the session
  // ends and the phone never receives a token that the store would not recognise later.
  if (!store.remember(client_id_, client_name_, token)) {
    return fail(kInvalidMessage, "Eşleşme kaydedilemedi.", steps);
  }
  state_ = State::Authenticated;
  leave_pairing();

  v1::Envelope result = next_envelope();
  v1::PairResult& body = *result.mutable_pair_result();
  body.set_success(true);
  body.set_token(std::move(token));
  body.set_message(l10n::protocol_text("Eşleşme tamamlandı."));
  body.set_device_id(device_id.data(), device_id.size());
  body.set_device_name(device_name.data(), device_name.size());
  // The result goes ahead of the Claim, so the phone is sent its token before any capabilities and
  // even if the claim does not succeed.
  steps.emplace_back(Send{std::move(result)});
  steps.emplace_back(Claim{client_id_});
}

// Does not read the clock: the caller vouches that the time is up. A timer handled after the
// pairing was decided finds another state and yields no steps.
Steps SessionMachine::expire_pairing() {
  Steps steps;
  if (state_ == State::Pairing) fail(kPairingExpired, kExpired, steps);
  return steps;
}

v1::Envelope SessionMachine::capabilities(bool accessibility_granted, const std::vector<std::string>& warnings,
                                          bool volume_readable) {
  v1::Envelope envelope = next_envelope();
  v1::Capabilities& body = *envelope.mutable_capabilities();
  body.set_pointer(true);
  body.set_keyboard(true);
  body.set_scroll(true);
  body.set_media(true);
  body.set_accessibility_granted(accessibility_granted);
  body.set_os(kOs.data(), kOs.size());
  body.set_os_version(kArchitecture.data(), kArchitecture.size());
  body.set_helper_version(kVersion.data(), kVersion.size());
  for (const std::string& warning : warnings) body.add_warnings(warning);
  body.set_tv_adapter(false);
  body.set_platform_family("desktop");
  body.set_volume_level(volume_readable);
  body.set_pad_gestures(true);
  return envelope;
}

v1::Envelope SessionMachine::ended(std::string_view reason) {
  v1::Envelope envelope = next_envelope();
  envelope.mutable_session_end()->set_reason(reason.data(), reason.size());
  return envelope;
}

// The counter is raised before use, so the first envelope has seq 1 and seq() returns the number
// last given out. Each call uses up a number, and an envelope that is built but not sent leaves a
// gap.
v1::Envelope SessionMachine::next_envelope() {
  v1::Envelope envelope;
  envelope.set_protocol_version(kProtocolVersion);
  envelope.set_seq(++seq_);
  return envelope;
}

// The Turkish text is what protocol_text looks up, so a message reworded in this file but not
// there goes out untranslated.
v1::Envelope SessionMachine::protocol_error(std::uint32_t code, std::string_view turkish) {
  v1::Envelope envelope = next_envelope();
  v1::ProtocolError& body = *envelope.mutable_protocol_error();
  body.set_code(code);
  body.set_message(l10n::protocol_text(turkish));
  return envelope;
}

void SessionMachine::refuse(std::uint32_t code, std::string_view turkish, Steps& steps) {
  steps.emplace_back(Send{protocol_error(code, turkish)});
}

// The order of the steps matters: Close ends the connection after what precedes it, so the error
// has to be queued first. The state is Ended at once, before the connection has carried out either
// step.
void SessionMachine::fail(std::uint32_t code, std::string_view turkish, Steps& steps) {
  state_ = State::Ended;
  leave_pairing();
  refuse(code, turkish, steps);
  steps.emplace_back(Close{});
}

// Clears the code and the deadline together, which keeps both accessors empty outside pairing. It
// leaves the state to the caller and does no harm when no pairing is running, as when fail is
// called from Initial.
void SessionMachine::leave_pairing() {
  code_.clear();
  deadline_.reset();
}

}  // namespace halvo::session
