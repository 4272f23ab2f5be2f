#pragma once
// One phone connection's protocol session: authenticates a paired phone by its token, runs the pairing
// handshake up to the user's approval, validates input and volume requests, numbers the agent's
// messages and turns every refusal into a ProtocolError. It does no I/O and holds no lock: it returns
// steps for the connection to carry out, and touches the paired-device store only through the store
// that the caller has already locked.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session/steps.h"
#include "agent/trust/pair_store.h"
#include "halvo/v1.pb.h"

namespace halvo::session {

enum class State : std::uint8_t { Initial = 0, Pairing = 1, Authenticated = 2, Ended = 3 };

// Codes of ProtocolError.
inline constexpr std::uint32_t kInvalidMessage = 1;
inline constexpr std::uint32_t kNotPaired = 2;
inline constexpr std::uint32_t kBusy = 3;
inline constexpr std::uint32_t kPairingExpired = 4;
inline constexpr std::uint32_t kPairingRefused = 5;
inline constexpr std::uint32_t kUnknownPairing = 6;
inline constexpr std::uint32_t kAccessibilityRequired = 7;
inline constexpr std::uint32_t kUpdateRequired = 8;

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::chrono::seconds kPairingWindow{60};

class SessionMachine {
 public:
  using Clock = std::chrono::steady_clock;
  using Nonce = std::array<std::uint8_t, 16>;

  // State Initial, nothing known of the phone, seq 0 and a fresh server nonce from the CSPRNG. A code
  // shown for pairing is valid for `pairing_window` (tests shorten it).
  explicit SessionMachine(std::chrono::milliseconds pairing_window = kPairingWindow);

  // Appends the steps for one envelope from the phone to `steps` (cleared first, so its capacity is
  // reused). The envelope is taken by non-const reference because an Input step points into it: a
  // temporary cannot be passed, and the caller keeps it unchanged until the frame is injected.
  // `store` is locked by the caller for the whole call.
  void on_envelope(v1::Envelope& envelope, trust::PairStore& store, Clock::time_point now, std::string_view fingerprint,
                   Steps& steps);
  Steps on_envelope(v1::Envelope& envelope, trust::PairStore& store, Clock::time_point now,
                    std::string_view fingerprint);

  // The user's answer in the approval prompt. A pairing approved in time is saved in `store` (locked
  // by the caller) and answered with the phone's new token.
  Steps on_approval(bool approved, trust::PairStore& store, Clock::time_point now, std::string_view device_id,
                    std::string_view device_name);

  // The pairing window ran out (the connection's deadline timer fired).
  Steps expire_pairing();

  // The Capabilities envelope for a session that has just claimed the computer.
  v1::Envelope capabilities(bool accessibility_granted, const std::vector<std::string>& warnings, bool volume_readable);

  // A SessionEnd envelope carrying `reason` (an end-reason word).
  v1::Envelope ended(std::string_view reason);

  // An envelope with the protocol version and the next seq and no body yet, for the messages that the
  // connection itself sends on this session (volume reports, its own refusals).
  v1::Envelope next_envelope();

  // A ProtocolError envelope with the next seq; `turkish` is localised through protocol_text (texts it
  // does not know, such as one already localised, pass unchanged). Does not change the state.
  v1::Envelope protocol_error(std::uint32_t code, std::string_view turkish);

  State state() const { return state_; }
  const std::string& client_id() const { return client_id_; }
  const std::string& client_name() const { return client_name_; }
  // The running pairing's code; empty when no pairing is running.
  const std::string& code() const { return code_; }
  // End of the pairing window; absent outside pairing.
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // The seq of the last envelope this session made (0 before the first).
  std::uint64_t seq() const { return seq_; }
  const Nonce& server_nonce() const { return server_nonce_; }

 private:
  void on_hello(const v1::Hello& hello, trust::PairStore& store, Steps& steps);
  void on_pair_request(const v1::PairRequest& request, Clock::time_point now, std::string_view fingerprint,
                       Steps& steps);
  void on_input(const v1::InputFrame& frame, Steps& steps);
  void on_volume(const v1::VolumeLevel& volume, Steps& steps);
  void approve(trust::PairStore& store, std::string_view device_id, std::string_view device_name, Steps& steps);

  // Refuses without ending the session.
  void refuse(std::uint32_t code, std::string_view turkish, Steps& steps);
  // Refuses and ends the session: the error, then Close.
  void fail(std::uint32_t code, std::string_view turkish, Steps& steps);
  void leave_pairing();

  State state_ = State::Initial;
  std::string client_id_;
  std::string client_name_;
  std::string code_;
  Nonce server_nonce_{};
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds pairing_window_;
  std::uint64_t seq_ = 0;
};

}  // namespace halvo::session
