#pragma once
// What the interface may know of the updater: a plain snapshot, filled by the controller and drawn by
// the update presentation, which never reaches into the controller itself.

#include <cstdint>
#include <optional>
#include <string>

#include "agent/updater/failure.h"

namespace halvo::updater {

enum class Stage : std::uint8_t { Idle = 0, Checking = 1, Downloading = 2, Preparing = 3, Restarting = 4 };

// The result of the last check the user asked for.
enum class CheckOutcome : std::uint8_t { UpToDate, Failed };

struct View {
  std::string notes;                        // release notes of the offered version, current language
  std::optional<std::string> version;       // the offered version, when newer than the running one
  std::optional<std::string> just_updated;  // the version just updated to, until dismissed
  std::uint32_t failures = 0;               // failed attempts for the offered version
  Stage stage = Stage::Idle;
  std::uint8_t progress = 0;  // percent, meaningful while downloading
  bool auto_update = false;
  bool required = false;  // the mandatory-update lock is on
  bool ready = false;     // the offered version is downloaded and staged
  bool gave_up = false;   // automatic attempts have stopped (3 failures)
  bool prompt = false;    // the update prompt should be shown
  bool checked = false;   // a check has succeeded at least once
  std::optional<CheckOutcome> check_outcome;
  std::optional<Failure> last_failure;
  bool managed_by_package_manager = false;  // updates come from the system's package manager

  bool operator==(const View&) const = default;
};

}  // namespace halvo::updater
