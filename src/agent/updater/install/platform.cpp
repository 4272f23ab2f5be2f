#include "agent/updater/install/platform.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "agent/updater/install/tree.h"
#include "core/log.h"

namespace halvo::updater::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "halvo::updater::platform";

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

fs::path incoming_path(const Pending& pending) { return pending.app.parent_path() / kIncomingName; }

// The unpacked files may be at most this many times the archive's size. The archive that reaches the
// stage has been checked against the manifest's declared size and digest, so its size is the declared
// one. Programs and libraries shrink 2.6 to 2.9 times under deflate, text 4 to 8 times; 16 leaves room
// for a bundle of mostly text, while a zip bomb (deflate reaches about 1000 times) stops after 16
// times what was downloaded instead of at the fixed cap.
constexpr std::uint64_t kMaxExpansion = 16;

ExtractLimits limits_for(const Installer& installer, std::uint64_t archive_size) {
  ExtractLimits limits = installer.extract;
  if (archive_size < limits.max_bytes / kMaxExpansion) limits.max_bytes = archive_size * kMaxExpansion;
  return limits;
}

Outcome<void> unpack_and_verify(const Installer& installer, const fs::path& dir, const fs::path& archive,
                                const std::string& team, const std::string& version) {
  if (!create_private_dirs(dir)) return failed(Failure::Disk);
  std::error_code ec;
  const std::uint64_t size = fs::file_size(archive, ec);
  if (ec) return failed(Failure::Verification);
  if (auto unpacked = extract_zip(archive, dir, limits_for(installer, size)); !unpacked) {
    log::debug(kTarget, "güncelleme arşivi açılamadı", {{"error", unpacked.error().full_text()}});
    return failed(Failure::Verification);
  }
  std::size_t count = 0;
  bool named = false;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++count;
    named = it->path().filename() == install::kBundleName;
  }
  if (ec) return failed(Failure::Disk);
  if (count != 1 || !named) return failed(Failure::Verification);
  const fs::path staged = dir / install::kBundleName;
  if (!fs::is_directory(fs::symlink_status(staged, ec))) return failed(Failure::Verification);
  return verify_bundle(installer, staged, team, version);
}

}  // namespace

Installer system_installer(install::CodeSigning& signing) {
  std::error_code ec;
  Installer installer;
  installer.executable = fs::read_symlink("/proc/self/exe", ec);
  installer.signing = &signing;
  return installer;
}

Outcome<fs::path> app_path(const fs::path& executable) {
  auto bundle = install::bundle_of_executable(executable);
  if (!bundle) return failed(Failure::DevelopmentBuild);
  return std::move(*bundle);
}

std::optional<std::string> team_id(const Installer& installer, const fs::path& bundle) {
  return installer.signing->team_id(bundle);
}

Outcome<void> preflight(const Installer& installer) {
  const auto bundle = app_path(installer.executable);
  if (!bundle) return failed(Failure::DevelopmentBuild);
  const std::string text = bundle->string();
  if (text.find("/AppTranslocation/") != std::string::npos) return failed(Failure::MoveToApplications);
  if (!team_id(installer, *bundle)) return failed(Failure::DevelopmentBuild);
  const fs::path folder = bundle->parent_path();
  if (folder.empty()) return failed(Failure::ReadOnlyLocation);
  const fs::path probe = folder / (".halvo-update-probe-" + std::to_string(::getpid()));
  if (::mkdir(probe.c_str(), 0777) != 0) {
    // A copy on a removable medium cannot replace itself there, but can once moved to Applications.
    const bool removable = install::removable_volume_of(*bundle, install::effective_user_name()).has_value();
    return failed(removable ? Failure::MoveToApplications : Failure::ReadOnlyLocation);
  }
  ::rmdir(probe.c_str());
  return {};
}

Outcome<void> stage(const Installer& installer, const fs::path& update_dir, const fs::path& archive,
                    const std::string& version) {
  const auto bundle = app_path(installer.executable);
  if (!bundle) return failed(bundle.error());
  const auto team = team_id(installer, *bundle);
  if (!team) return failed(Failure::DevelopmentBuild);
  const fs::path dir = update_dir / kStageDir;
  remove_tree(dir);
  // A refused candidate leaves nothing behind: its partial tree may be as large as the limits allow,
  // and after the last attempt no later one would clear it.
  auto staged = unpack_and_verify(installer, dir, archive, *team, version);
  if (!staged) remove_tree(dir);
  return staged;
}

Outcome<void> verify_bundle(const Installer& installer, const fs::path& bundle, const std::string& team,
                            const std::string& version) {
  const install::Requirement requirement{std::string(install::signing_identifier()), team};
  auto verified = installer.signing->verify(bundle, requirement);
  if (verified) verified = installer.signing->assess(bundle);
  if (!verified) {
    log::debug(kTarget, "uygulama paketi doğrulanamadı", {{"error", verified.error().full_text()}});
    return failed(Failure::Verification);
  }
  if (auto tested = self_test(bundle / install::kExecutableInBundle, version, installer.self_test_limit); !tested) {
    log::debug(kTarget, "yeni sürüm denenemedi", {{"error", tested.error().full_text()}});
    return failed(Failure::Install);
  }
  return {};
}

// Puts the staged bundle at `incoming`, by rename or, across file systems, by a copy that is then
// verified again since it was made from files that someone else might have touched meanwhile.
static Outcome<void> bring_in(const Installer& installer, const fs::path& staged, const fs::path& incoming,
                              const std::string& team, const std::string& version) {
  if (::rename(staged.c_str(), incoming.c_str()) == 0) return {};
  if (!copy_tree(staged, incoming)) {
    remove_tree(incoming);
    return failed(Failure::Disk);
  }
  if (auto verified = verify_bundle(installer, incoming, team, version); !verified) {
    remove_tree(incoming);
    return verified;
  }
  return {};
}

Outcome<void> apply(const Installer& installer, const fs::path& update_dir, const Pending& pending,
                    const update::Manifest& manifest) {
  const auto team = team_id(installer, pending.app);
  if (!team) return failed(Failure::DevelopmentBuild);
  const fs::path staged = update_dir / kStageDir / install::kBundleName;
  if (auto verified = verify_bundle(installer, staged, *team, manifest.version); !verified) {
    remove_tree(update_dir / kStageDir);
    return verified;
  }
  if (pending.app.parent_path().empty()) return failed(Failure::ReadOnlyLocation);
  const fs::path incoming = incoming_path(pending);
  remove_tree(incoming);
  if (auto moved = bring_in(installer, staged, incoming, *team, manifest.version); !moved) return moved;
  if (auto swapped = swap(incoming, pending.app); !swapped) {
    log::warn(kTarget, "uygulama paketi değiştirilemedi", {{"error", swapped.error().full_text()}});
    remove_tree(incoming);
    return failed(Failure::ReadOnlyLocation);
  }
  return {};
}

void rollback(const fs::path& /*update_dir*/, const Pending& pending) {
  const fs::path incoming = incoming_path(pending);
  if (!present(incoming)) return;
  if (auto swapped = swap(incoming, pending.app); !swapped) {
    log::error(kTarget, "önceki uygulama paketi geri yüklenemedi", {{"error", swapped.error().full_text()}});
    return;
  }
  remove_tree(incoming);
}

void cleanup(const fs::path& update_dir, const Pending& pending) {
  remove_tree(incoming_path(pending));
  remove_tree(update_dir / kStageDir);
  remove_tree(update_dir / kDownloadDir);
}

Outcome<void> spawn_helper(const Installer& installer) {
  if (installer.executable.empty()) return failed(Failure::Install);
  const auto helper = spawn_in_new_group({installer.executable.string(), "--update-helper"});
  if (!helper) return failed(Failure::Install);
  // Reaped by a thread of its own, since the agent does not wait for it and may outlive it in tests.
  try {
    std::thread([pid = *helper] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

core::Result<pid_t> launch(const Pending& pending, bool after_update) {
  std::vector<std::string> argv = {(pending.app / install::kExecutableInBundle).string()};
  if (!pending.open_window) argv.emplace_back("--background");
  if (after_update) argv.emplace_back("--after-update");
  return spawn_in_new_group(argv);
}

bool installed_by_package_manager(const fs::path& executable) {
  const fs::path path = executable.lexically_normal();
  auto part = path.begin();
  if (part == path.end() || *part != "/" || ++part == path.end() || *part != "usr") return false;
  if (++part == path.end()) return false;
  // /usr/local holds what the administrator installed by hand, outside any package.
  return *part != "local";
}

bool LinuxPlatform::managed_by_package_manager() const { return installed_by_package_manager(installer_.executable); }

Outcome<void> LinuxPlatform::preflight() { return platform::preflight(installer_); }

Outcome<void> LinuxPlatform::stage(const fs::path& update_dir, const fs::path& archive, const std::string& version) {
  return platform::stage(installer_, update_dir, archive, version);
}

Outcome<fs::path> LinuxPlatform::app_path() { return platform::app_path(installer_.executable); }

Outcome<void> LinuxPlatform::spawn_helper(const fs::path& /*update_dir*/) { return platform::spawn_helper(installer_); }

Outcome<void> LinuxPlatform::cleanup(const fs::path& update_dir, const Pending& pending) {
  platform::cleanup(update_dir, pending);
  return {};
}

std::unique_ptr<updater::InstallSteps> system_platform() {
  // One signature check for the life of the process: it holds only the build's trusted keys.
  static const std::unique_ptr<install::CodeSigning> signing = install::system_code_signing();
  return std::make_unique<LinuxPlatform>(system_installer(*signing));
}

}  // namespace halvo::updater::platform
