#pragma once
// The controller's rules as pure functions: time, settings and the current manifest come in as
// arguments, so every schedule can be tried with a clock moved by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/updater/saved.h"
#include "agent/updater/view.h"
#include "update/manifest.h"
#include "update/version.h"

namespace halvo::updater {

inline constexpr std::uint64_t kCheckPeriod = 21'600;      // six hours between successful checks
inline constexpr std::uint64_t kFailedCheckRetry = 1'800;  // thirty minutes after a failed one
inline constexpr std::uint64_t kPromptPause = 86'400;      // "later" and the window prompt: a day
inline constexpr std::uint64_t kClockSlack = 60;
inline constexpr std::uint32_t kGiveUp = 3;  // failed attempts that stop automatic ones

enum class Request { None, CheckNow, InstallNow };

// Everything the controller keeps behind its one lock.
struct Inner {
  Saved saved;
  std::optional<update::Manifest> manifest;  // the last verified one
  std::optional<std::string> prepared;       // downloaded and staged in this process
  Stage stage = Stage::Idle;
  std::uint8_t progress = 0;
  bool prompt_request = false;  // the window should open to show the offer; the interface clears it
  bool stop = false;            // the helper has started: the controller ends
  Request request = Request::None;
  std::optional<CheckOutcome> check_outcome;
};

// Who is running and which feed it follows.
struct Running {
  update::Version version;
  std::string platform;
};

// A release of this platform (one artifact, keyed by it) whose version is above the running one.
bool newer(const update::Manifest& manifest, const Running& running);
// The mandatory-update lock: the same shape, with `minimum_version` above the running version.
bool lock_wanted(const std::optional<update::Manifest>& manifest, const Running& running);

// Six hours plus the jitter after the last check, or the clock set back by more than a minute.
bool check_due(const Saved& saved, std::uint32_t jitter, std::uint64_t now);
// The last_check recorded after a failed check, so the next one comes 30 minutes (plus jitter) later.
std::uint64_t failed_check_time(std::uint64_t now);

// Counts a failed attempt for `version`; final kinds, and a third retried one, stop automatic
// attempts. Urgent (mandatory) updates retry sooner.
void record_failure(Saved& saved, std::string_view version, Failure kind, bool urgent, std::uint64_t now);

// What the start-up finds: the platform adopted (clearing what belonged to another feed) and a
// pending installation settled. Returns the pending installation to clean up, when it succeeded and
// the helper is not still watching this start.
std::optional<Pending> settle_start(Saved& saved, const Running& running, bool after_update, std::uint64_t now);

// The user's page commands; false for any other word.
bool apply_action(Inner& inner, std::string_view word, std::uint64_t now);

struct ViewContext {
  bool auto_update = false;
  bool required = false;
  bool turkish = false;
  std::uint64_t now = 0;
};
View make_view(const Inner& inner, const Running& running, const ViewContext& context);

// The tray's update item, or nothing when it is hidden (`view` absent: the updater is not running).
std::optional<std::string_view> tray_label(const std::optional<View>& view);

}  // namespace halvo::updater
