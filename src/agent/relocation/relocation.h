#pragma once
// Relocation into an Applications folder. A copy started from anywhere else either hands over to an
// installed copy of at least its own version, or offers to move itself: it copies its bundle beside
// the target, checks the copy, puts it in place by a rename (or an atomic exchange with an older
// copy), starts it with "--moved-from" and ends. The copy that was started cleans up behind it.
//
// The decisions live here; everything that differs between systems (signature check, bundle
// information, copying, the exchange, the trash, removable volumes, starting a copy, dialogs) is
// reached through `SystemServices`, so that the same decisions run against real files with a double.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/system/dialogs.h"

namespace halvo::relocation {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "halvo::relocate_macos";
inline constexpr std::string_view kMovedFrom = "--moved-from";

// What the process knows about itself when it starts.
struct Context {
  std::optional<fs::path> running_bundle;  // none for a development build
  std::optional<fs::path> home;
  fs::path system_applications;   // "/Applications" on a real system
  std::vector<std::string> args;  // after the program name
  std::string running_version;
  std::string identifier;  // the agent's bundle identifier
  long pid = 0;
};

class SystemServices {
 public:
  virtual ~SystemServices() = default;

  // The bundle's signature holds, without any requirement on identifier or team; where the system's
  // check cannot tell by itself who signed, also that the signer is one the build trusts.
  virtual bool signature_holds(const fs::path& bundle) = 0;
  // One key of the bundle's Contents/Info.plist; nothing when the file or the key is unusable.
  virtual std::optional<std::string> bundle_value(const fs::path& bundle, std::string_view key) = 0;
  // Where the user launched the running bundle from (it differs only for a translocated bundle).
  virtual fs::path source_of(const fs::path& running_bundle) = 0;
  virtual bool copy_bundle(const fs::path& from, const fs::path& to) = 0;
  // Quarantine: whether the copy carries it, whether the system would run it, removing it.
  virtual bool quarantined(const fs::path& bundle) = 0;
  virtual bool assess(const fs::path& bundle) = 0;
  virtual bool unquarantine(const fs::path& bundle) = 0;
  // Exchanges two existing paths atomically.
  virtual bool exchange(const fs::path& a, const fs::path& b) = 0;
  // Moves `path` into the user's Trash by a rename only.
  virtual bool trash(const fs::path& path, const std::optional<fs::path>& home) = 0;
  // The removable volume that holds `path`, when it lies on one.
  virtual std::optional<fs::path> removable_volume(const fs::path& path) = 0;
  virtual bool eject(const fs::path& volume) = 0;
  // Ejects the volume a little after this process has ended; not waited for.
  virtual void eject_after_exit(const fs::path& volume) = 0;
  // Starts a copy (a new instance, optionally told where it was moved from) or brings the running
  // one forward.
  virtual bool open(const fs::path& bundle, bool new_instance, const std::optional<fs::path>& source) = 0;
  // Shows the folder that holds `path` in the file manager; not waited for.
  virtual void reveal(const fs::path& path) = 0;
  // Whether the file manager is the Finder, which the failure notice then names.
  virtual bool file_manager_is_finder() const = 0;
  virtual dialogs::Dialogs& dialogs() = 0;
  // Where the reason goes when no dialog can be shown.
  virtual void print(const std::string& line) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Runs `job` on a detached thread of its own.
  virtual void run_detached(std::function<void()> job) = 0;
};

bool in_applications(const fs::path& path, const Context& context);
bool is_halvo(SystemServices& platform, const fs::path& path, const Context& context);
bool verified(SystemServices& platform, const fs::path& path, const Context& context);
std::optional<fs::path> installed(SystemServices& platform, const Context& context);
bool writable(const fs::path& dir, long pid);

// The first free name for a trashed bundle: stem + ".app", then stem + " N.app" for N = 2 … 100.
std::optional<std::string> free_trash_name(std::string_view stem, const std::function<bool(const std::string&)>& taken);
// The file name of `path` without its extension, or "Halvo" when it has none.
std::string trash_stem(const fs::path& path);

// True: this process has handed over, moved itself, or the user chose to quit; it must end with
// status 0. False: the start-up goes on.
bool ensure_installed(SystemServices& platform, const Context& context);
// Called when the instance lock is taken by another process. True: an installed copy was brought
// forward and this process must end with status 0.
bool hand_over_to_installed(SystemServices& platform, const Context& context);
// Runs on a thread of its own in the copy started with "--moved-from": trashes the old copy or
// ejects the volume it came from once the copy that arranged the move has ended.
void clean_up_source(SystemServices& platform, const fs::path& source, const Context& context);

}  // namespace halvo::relocation
