#pragma once
// Everything of an update that touches the application bundle on disk: whether this copy may update
// itself, unpacking and verifying a downloaded bundle, swapping it in, putting the old one back, and
// starting the helper and the agent.
//
//   <install folder>/Halvo.app                 the installed bundle (the agent's running copy)
//   <install folder>/.Halvo-update.app         the incoming bundle before the swap, the old one after
//   <install folder>/.halvo-update-probe-PID   write probe, made and removed at once
//   <update directory>/stage/Halvo.app         the unpacked archive

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/install/bundle_place.h"
#include "agent/install/code_signing.h"
#include "agent/updater/install/archive.h"
#include "agent/updater/install/child.h"
#include "agent/updater/platform.h"
#include "agent/updater/saved.h"

namespace halvo::updater::platform {

inline constexpr std::string_view kStageDir = "stage";
inline constexpr std::string_view kIncomingName = ".Halvo-update.app";

// What the installation works with; tests replace the executable, the signature check and the limits.
struct Installer {
  std::filesystem::path executable;  // the running executable
  install::CodeSigning* signing = nullptr;
  std::chrono::milliseconds self_test_limit = kSelfTestLimit;
  ExtractLimits extract;
};

// This process's executable and the given signature check.
Installer system_installer(install::CodeSigning& signing);

// The bundle around `executable` (install::bundle_of_executable), or DevelopmentBuild.
Outcome<std::filesystem::path> app_path(const std::filesystem::path& executable);
std::optional<std::string> team_id(const Installer& installer, const std::filesystem::path& bundle);

// MoveToApplications (a translocated copy, or a read-only folder on removable media),
// ReadOnlyLocation (the install folder cannot be written) or DevelopmentBuild (no signed bundle).
Outcome<void> preflight(const Installer& installer);
// Unpacks `archive` into <update_dir>/stage and verifies the bundle in it for `version`. The unpacked
// files may be at most 16 times the archive (and never more than `Installer::extract` allows); a
// refused candidate's stage is removed.
Outcome<void> stage(const Installer& installer, const std::filesystem::path& update_dir,
                    const std::filesystem::path& archive, const std::string& version);
// Signature and requirement (Verification), trust (Verification), self-test (Install).
Outcome<void> verify_bundle(const Installer& installer, const std::filesystem::path& bundle, const std::string& team,
                            const std::string& version);

// The helper's installation: re-verifies the staged bundle (removing the stage when that fails), moves
// it next to the installed one and exchanges the two. Afterwards the old bundle waits at .Halvo-update.app for a rollback.
Outcome<void> apply(const Installer& installer, const std::filesystem::path& update_dir, const Pending& pending,
                    const update::Manifest& manifest);
// Exchanges .Halvo-update.app and the installed bundle back, when the former exists.
void rollback(const std::filesystem::path& update_dir, const Pending& pending);
// Removes .Halvo-update.app, the stage and the downloads.
void cleanup(const std::filesystem::path& update_dir, const Pending& pending);

// Whether `executable` lies where the system's package manager installs programs (below /usr, but
// not /usr/local): no user may write there, and the package manager replaces it with each release.
bool installed_by_package_manager(const std::filesystem::path& executable);

// Starts `executable --update-helper` detached, in a process group of its own.
Outcome<void> spawn_helper(const Installer& installer);
// Starts the bundle at `pending.app` with "--background" unless it opens its window, then
// "--after-update" when asked, in a new process group.
core::Result<pid_t> launch(const Pending& pending, bool after_update);

// The controller's seam, served by the functions above.
class LinuxPlatform final : public updater::InstallSteps {
 public:
  explicit LinuxPlatform(Installer installer) : installer_(std::move(installer)) {}
  bool managed_by_package_manager() const override;
  Outcome<void> preflight() override;
  Outcome<void> stage(const std::filesystem::path& update_dir, const std::filesystem::path& archive,
                      const std::string& version) override;
  Outcome<std::filesystem::path> app_path() override;
  Outcome<void> spawn_helper(const std::filesystem::path& update_dir) override;
  Outcome<void> cleanup(const std::filesystem::path& update_dir, const Pending& pending) override;

 private:
  Installer installer_;
};

// The installation steps of this process, with the system's signature check, for the controller.
std::unique_ptr<updater::InstallSteps> system_platform();

}  // namespace halvo::updater::platform
