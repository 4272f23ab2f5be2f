/*
 * Signature checks, copies, exchanges and trashing act on the paths they are given, while the
 * quarantine queries have fixed answers and open and eject answer as scripted. Effects that would
 * leave the test are appended to one vector per kind. sleep returns at once, and run_detached only
 * queues its job, so nothing detached runs until the test calls an entry of `jobs` itself.
 */
#pragma once
// A relocation platform that works on real files (copy, rename, exchange, Trash in the test's HOME)
// and records what would reach the system: starts, reveals, ejects, pauses, detached jobs, dialogs.
// A bundle's signature "holds" when it has its program and no BROKEN marker in Contents.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/install/bundle_place.h"
#include "agent/relocation/info_plist.h"
#include "agent/relocation/linux/freedesktop_trash.h"
#include "agent/relocation/linux/linux_platform.h"
#include "agent/relocation/relocation.h"
#include "fakes/recording_dialogs.h"

namespace halvo::fakes {

class RecordingSystemServices : public relocation::SystemServices {
 public:
  struct Opened {
    std::filesystem::path bundle;
    bool new_instance;
    std::optional<std::filesystem::path> source;
  };

  explicit RecordingSystemServices(std::filesystem::path trash) : trash_dir(std::move(trash)) {}

  bool signature_holds(const std::filesystem::path& bundle) override {
    // The error_code overloads keep a file system error from throwing; a bundle that is absent
    // simply does not hold.
    std::error_code e;
    return std::filesystem::is_regular_file(bundle / "Contents/MacOS/halvo", e) &&
           !std::filesystem::exists(bundle / "Contents/BROKEN", e);
  }
  std::optional<std::string> bundle_value(const std::filesystem::path& bundle, std::string_view key) override {
    return relocation::info_plist_value(bundle, key);
  }
  // The running path comes back unchanged, so the source never differs from the bundle that runs.
  std::filesystem::path source_of(const std::filesystem::path& running) override { return running; }
  bool copy_bundle(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code e;
    // No overwrite option is given, so a file that already exists at the destination makes the
    // copy fail.
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, e);
    // The marker goes into the copy, not the original: the call still reports success, but
    // signature_holds(to) is false afterwards. This lets a test reach the path where a finished
    // copy turns out bad.
    if (!e && break_copies) std::filesystem::create_directories(to / "Contents/BROKEN", e);
    return !e;
  }
  bool quarantined(const std::filesystem::path&) override { return false; }
  bool assess(const std::filesystem::path&) override { return false; }
  bool unquarantine(const std::filesystem::path&) override { return false; }
  bool exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
    return relocation::exchange_paths(a, b);
  }
  bool trash(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) override {
    // Without a home nothing is moved and the answer is false. The home only has to be present;
    // the destination is trash_dir whatever its value.
    return home && relocation::move_to_trash(path, trash_dir, std::chrono::system_clock::now());
  }
  std::optional<std::filesystem::path> removable_volume(const std::filesystem::path& path) override {
    // While volumes_under is unset, no path counts as being on a removable volume.
    if (!volumes_under || !install::starts_with(path, *volumes_under)) return std::nullopt;
    // The volume is the first component below the root: with /media/user as the root,
    // /media/user/Disk/Halvo.app gives /media/user/Disk.
    return *volumes_under / *path.lexically_relative(*volumes_under).begin();
  }
  bool eject(const std::filesystem::path& volume) override {
    ejected.push_back(volume);
    // Each call uses up one answer, and an empty queue means false: {false, true} makes three
    // calls return false, true, false. The volume is recorded in every case.
    if (eject_answers.empty()) return false;
    const bool answer = eject_answers.front();
    eject_answers.pop_front();
    return answer;
  }
  void eject_after_exit(const std::filesystem::path& volume) override { ejected_later.push_back(volume); }
  bool open(const std::filesystem::path& bundle, bool new_instance,
            const std::optional<std::filesystem::path>& source) override {
    // Recorded even when open_answer is false; unlike the eject answers, that flag is not used up
    // and holds for every call.
    opened.push_back({bundle, new_instance, source});
    return open_answer;
  }
  void reveal(const std::filesystem::path& path) override { revealed.push_back(path); }
  bool file_manager_is_finder() const override { return finder; }
  dialogs::Dialogs& dialogs() override { return dialog_double; }
  void print(const std::string& line) override { printed.push_back(line); }
  void sleep(std::chrono::milliseconds duration) override { slept.push_back(duration); }
  void run_detached(std::function<void()> job) override { jobs.push_back(std::move(job)); }

  std::filesystem::path trash_dir;
  RecordingDialogs dialog_double;
  bool break_copies = false;
  bool open_answer = true;
  bool finder = false;
  std::optional<std::filesystem::path> volumes_under;  // plays /media/USER
  std::deque<bool> eject_answers;

  std::vector<Opened> opened;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::filesystem::path> ejected;
  std::vector<std::filesystem::path> ejected_later;
  std::vector<std::string> printed;
  std::vector<std::chrono::milliseconds> slept;
  std::vector<std::function<void()>> jobs;
};

}  // namespace halvo::fakes
