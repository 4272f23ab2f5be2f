#pragma once
// The installation steps the controller relies on, one operation each. Every one answers success or
// the `Failure` kind the user is shown; the controller decides what happens next. The real
// implementation unpacks, verifies and swaps application bundles and starts the helper process; tests
// use a recording double.

#include <filesystem>
#include <string>

#include "agent/updater/failure.h"
#include "core/error.h"

namespace halvo::updater {

struct Pending;

template <class T>
using Outcome = core::Expected<T, Failure>;

inline tl::unexpected<Failure> failed(Failure kind) { return tl::unexpected<Failure>(kind); }

class InstallSteps {
 public:
  virtual ~InstallSteps() = default;

  // Whether this copy belongs to the system's package manager, which updates it: the updater then
  // checks nothing and downloads nothing.
  virtual bool managed_by_package_manager() const { return false; }

  // Whether this copy can replace itself at all (where it runs, whether it may write there).
  virtual Outcome<void> preflight() = 0;
  // Unpacks the downloaded `archive` inside `update_dir` and verifies the new application for
  // `version`, so that the helper only has to swap it in.
  virtual Outcome<void> stage(const std::filesystem::path& update_dir, const std::filesystem::path& archive,
                              const std::string& version) = 0;
  // The running application bundle, which the helper replaces.
  virtual Outcome<std::filesystem::path> app_path() = 0;
  // Starts the detached helper process that installs what `stage` prepared.
  virtual Outcome<void> spawn_helper(const std::filesystem::path& update_dir) = 0;
  // Removes what a finished installation left behind.
  virtual Outcome<void> cleanup(const std::filesystem::path& update_dir, const Pending& pending) = 0;
};

}  // namespace halvo::updater
