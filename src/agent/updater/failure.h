#pragma once
// The kind of a failed update attempt, shared by the controller, the installation and the update
// presentation. Stored in `state.json` by its lower-case name.

#include <optional>
#include <string_view>

namespace halvo::updater {

enum class Failure {
  Network,
  Verification,
  Disk,
  MoveToApplications,
  ReadOnlyLocation,
  DevelopmentBuild,
  NotInstalled,
  Install,
};

// The stored name ("network", "move-to-applications", …).
std::string_view name(Failure failure);
// The inverse of `name`; anything else is no failure kind.
std::optional<Failure> parse_failure(std::string_view name);
// Whether a later automatic attempt may succeed (retried) or the user must act first (final).
bool is_retried(Failure failure);
// The sentence shown to the user, in the current interface language.
std::string_view message(Failure failure);

}  // namespace halvo::updater
