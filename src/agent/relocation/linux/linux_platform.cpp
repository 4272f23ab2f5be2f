/*
 * Carries out on Linux what the relocation decisions ask for, mostly by passing each call to a
 * helper with a value from the setup given at start-up. The setup is moved into the platform
 * object, and that object is shared so that a detached job can keep it alive past its owner. The
 * process context is gathered separately, from /proc/self/exe, HOME or the passwd entry, and the
 * caller's values. The exchange is a free function that the platform method forwards to.
 */
#include "agent/relocation/linux/linux_platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/install/bundle_place.h"
#include "agent/relocation/info_plist.h"
#include "agent/relocation/linux/freedesktop_trash.h"
#include "agent/relocation/linux/removable_media.h"
#include "agent/reopen/reopen_request.h"
#include "core/log.h"
#include "core/process.h"

namespace halvo::relocation {
namespace fs = std::filesystem;
namespace {

class LinuxPlatform final : public SystemServices, public std::enable_shared_from_this<LinuxPlatform> {
 public:
  explicit LinuxPlatform(LinuxSetup setup) : setup_(std::move(setup)) {}

  // An unset check counts as a failed one, since calling an empty std::function would throw. No
  // copy then passes as verified, so none is installed or opened.
  bool signature_holds(const fs::path& bundle) override {
    return setup_.signature_holds && setup_.signature_holds(bundle);
  }
  std::optional<std::string> bundle_value(const fs::path& bundle, std::string_view key) override {
    return info_plist_value(bundle, key);
  }
  // No translocation here: the source is the running bundle itself.
  fs::path source_of(const fs::path& running_bundle) override { return running_bundle; }

  // Links stay links and every mode is kept, as the signature lists both.
  bool copy_bundle(const fs::path& from, const fs::path& to) override {
    // create_directory returns false when `to` already exists, so a copy is never merged into an
    // old folder. Passing `from` gives the new top folder the attributes of the source folder. As
    // `to` now exists, fs::copy puts the contents of `from` into it. A failure can leave a partial
    // copy, which the caller removes.
    std::error_code error;
    if (!fs::create_directory(to, from, error) || error) return false;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
  }

  // With this answer move_and_open skips its quarantine step, so the two methods below are not
  // reached from there.
  bool quarantined(const fs::path&) override { return false; }
  bool assess(const fs::path&) override { return false; }
  bool unquarantine(const fs::path&) override { return false; }

  bool exchange(const fs::path& a, const fs::path& b) override { return exchange_paths(a, b); }

  bool trash(const fs::path& path, const std::optional<fs::path>& home) override {
    // Without a home folder nothing is trashed, even when XDG_DATA_HOME is set; put_in_place then
    // deletes the replaced copy instead.
    if (!home) return false;
    return move_to_trash(path, trash_dir(setup_.xdg_data_home, *home), std::chrono::system_clock::now());
  }

  std::optional<fs::path> removable_volume(const fs::path& path) override {
    return install::removable_volume_of(path, setup_.user);
  }
  bool eject(const fs::path& volume) override { return unmount_volume(volume); }
  void eject_after_exit(const fs::path& volume) override { unmount_volume_later(volume); }

  // A new instance is started directly, told where it came from; the running one is asked over
  // its socket to bring its window forward.
  bool open(const fs::path& bundle, bool new_instance, const std::optional<fs::path>& source) override {
    // The running agent is found by its data directory, so `bundle` and `source` play no part in
    // this branch. False means that no agent answered.
    if (!new_instance) return reopen::request(setup_.data_dir);
    std::vector<std::string> argv{(bundle / install::kExecutableInBundle).string()};
    // The new copy gets the arguments "--moved-from" and the path, in that order, which is the
    // pair moved_from looks for in relocation.cpp.
    if (source) argv.insert(argv.end(), {std::string(kMovedFrom), source->string()});
    return core::spawn_detached(argv);
  }

  void reveal(const fs::path& path) override { (void)core::spawn_detached({"xdg-open", path.parent_path().string()}); }

  bool file_manager_is_finder() const override { return false; }
  dialogs::Dialogs& dialogs() override { return *setup_.dialogs; }
  void print(const std::string& line) override { std::cerr << line << '\n'; }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  // The job holds the platform: it may outlive the start-up that owns it, up to the end of the process.
  void run_detached(std::function<void()> job) override {
    try {
      // `self` is needed because the job from ensure_installed holds a plain reference to the
      // platform. shared_from_this works only on an object owned by a shared_ptr, so the class
      // must be created through linux_platform.
      std::thread([self = shared_from_this(), job = std::move(job)] { job(); }).detach();
    } catch (const std::system_error& e) {
      // A thread that cannot start costs the clean-up but not the start-up: the old copy just
      // stays where it is.
      log::warn(kLogTarget, "temizlik başlatılamadı", {{"error", e.what()}});
    }
  }

 private:
  LinuxSetup setup_;
};

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::shared_ptr<SystemServices> linux_platform(LinuxSetup setup) {
  return std::make_shared<LinuxPlatform>(std::move(setup));
}

// The kernel refuses the exchange when either path is missing or the two lie on different file
// systems, and then changes nothing.
bool exchange_paths(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

Context process_context(fs::path system_applications, std::vector<std::string> args, std::string running_version,
                        std::string identifier) {
  Context context;
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  // When the link cannot be read the bundle stays unset, and both ensure_installed and
  // hand_over_to_installed then return false without doing anything.
  if (!error) context.running_bundle = install::bundle_of_executable(executable);
  // An empty or relative HOME is passed over in favour of the passwd entry of the effective user.
  // If that gives nothing either, `home` stays unset and the user's own Applications folder is not
  // considered.
  if (auto home = env("HOME"); home && fs::path(*home).is_absolute()) {
    context.home = fs::path(*home);
  } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    context.home = fs::path(entry->pw_dir);
  }
  context.system_applications = std::move(system_applications);
  context.args = std::move(args);
  context.running_version = std::move(running_version);
  context.identifier = std::move(identifier);
  context.pid = static_cast<long>(::getpid());
  return context;
}

}  // namespace halvo::relocation
