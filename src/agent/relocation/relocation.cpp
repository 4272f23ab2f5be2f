/*
 * Decides at start-up whether this copy may go on running, and moves it into an Applications
 * folder if not. ensure_installed lets a copy already in place continue, with a clean-up job if it
 * was just moved; any other copy opens an installed one that is new enough, or asks the user and
 * then copies, verifies, places and opens itself. hand_over_to_installed is the shorter path that
 * brings a running agent forward. State travels in the Context, and the system is reached through
 * SystemServices apart from plain file operations made here.
 */
#include "agent/relocation/relocation.h"

#include <system_error>
#include <utility>

#include "agent/install/bundle_place.h"
#include "agent/l10n/l10n.h"
#include "core/log.h"
#include "update/version.h"

namespace halvo::relocation {
namespace {

using install::kBundleName;
using install::starts_with;
using l10n::text;

constexpr std::chrono::seconds kCleanUpDelay{3};
constexpr int kEjectAttempts = 5;
// The pause falls between attempts, so five attempts wait four times, 8 seconds in all, on top of
// the 3 seconds before the clean-up begins.
constexpr std::chrono::seconds kEjectPause{2};

fs::path system_copy(const Context& context) { return context.system_applications / kBundleName; }

std::optional<fs::path> user_applications(const Context& context) {
  if (!context.home) return std::nullopt;
  return *context.home / "Applications";
}

// The link itself is looked at, not what it points to. A dangling link at the target therefore
// counts as present and is exchanged out rather than overwritten by the rename.
bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The first "--moved-from" that has an argument after it names the old copy.
std::optional<fs::path> moved_from(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    // The loop stops one short of the end, so a flag in last place has no path to read and is
    // ignored.
    if (args[i] == kMovedFrom) return fs::path(args[i + 1]);
  }
  return std::nullopt;
}

// The installed copy to use: /Applications first, then the user's own folder.
std::optional<fs::path> choose_target(const Context& context) {
  // The probe decides, so a user who may not write to the system folder gets the one in the home
  // folder, which is created if missing. Without a home folder there is no target and the move
  // fails.
  if (writable(context.system_applications, context.pid)) return system_copy(context);
  const auto folder = user_applications(context);
  if (!folder) return std::nullopt;
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error || !writable(*folder, context.pid)) return std::nullopt;
  return *folder / kBundleName;
}

// Puts the checked copy at `target`. The target changes only here, by one rename or one exchange.
bool put_in_place(SystemServices& platform, const fs::path& incoming, const fs::path& target, const Context& context) {
  // With nothing at the target a rename is enough; an exchange needs both paths to exist.
  if (!exists_at(target)) {
    std::error_code error;
    fs::rename(incoming, target, error);
    if (error) remove_quietly(incoming);
    return !error;
  }
  // The exchange leaves no moment without a bundle at the target. If it fails, the old copy is
  // still there and just the new one is deleted.
  if (!platform.exchange(incoming, target)) {
    remove_quietly(incoming);
    return false;
  }
  // After the exchange the incoming path holds the replaced copy.
  if (!platform.trash(incoming, context.home)) remove_quietly(incoming);
  return true;
}

// Copies, checks and installs this bundle, then starts the installed copy. False on any failure;
// a copy made on the way is gone again by then.
bool move_and_open(SystemServices& platform, const fs::path& bundle, const fs::path& source, const Context& context) {
  const auto target = choose_target(context);
  if (!target) return false;
  // Lying in the target's own folder keeps the later rename or exchange within one directory. With
  // pid 4321 and /Applications the name is /Applications/.Halvo-incoming-4321.app. A leftover from
  // an earlier process with the same pid is removed first, because the copy needs a free
  // destination.
  const fs::path incoming = target->parent_path() / (".Halvo-incoming-" + std::to_string(context.pid) + ".app");
  remove_quietly(incoming);
  // The check is made on the copy, not on the source, so what was verified is what gets installed.
  // It must come before put_in_place, which does no checking of its own.
  if (!platform.copy_bundle(bundle, incoming) || !verified(platform, incoming, context)) {
    remove_quietly(incoming);
    return false;
  }
  // A quarantined copy goes on only if the system would run it and the mark can then be removed.
  // The assessment comes first, so a rejected copy is never unmarked.
  if (platform.quarantined(incoming) && !(platform.assess(incoming) && platform.unquarantine(incoming))) {
    remove_quietly(incoming);
    return false;
  }
  if (!put_in_place(platform, incoming, *target, context)) return false;
  // By now the copy is at the target and stays there if it cannot be started; false then leads to
  // the failure notice.
  if (!platform.open(*target, true, source)) return false;
  log::info(kLogTarget, "Halvo Uygulamalar klasörüne taşındı", {{"path", target->string()}});
  return true;
}

// The user is asked once; anything but the confirming button leaves everything as it was.
bool offer_accepted(SystemServices& platform) {
  dialogs::Dialogs& dialogs = platform.dialogs();
  if (!dialogs.available()) {
    platform.print(std::string(
        text("Halvo Uygulamalar klasöründe değil ve ekran olmadığı için taşımak için sorulamadı; hiçbir şey "
             "değiştirilmedi.",
             "Halvo is not in an Applications folder, and without a display it cannot ask to move itself; "
             "nothing was changed.")));
    return false;
  }
  const std::string title(text("Halvo'u Uygulamalar klasörüne taşıyın", "Move Halvo to Applications"));
  const std::string description(
      text("Halvo'un düzgün çalışması ve kendini güncel tutabilmesi için Uygulamalar klasöründe olması "
           "gerekiyor. Halvo kendini oraya taşıyıp yeniden açacak; bu işlem birkaç saniye sürer.",
           "Halvo needs to be in your Applications folder to work properly and keep itself up to date. "
           "Halvo will move itself there and reopen; this takes a few seconds."));
  const std::vector<std::string> buttons{std::string(text("Taşı ve Aç", "Move and Open")),
                                         std::string(text("Çıkış", "Quit"))};
  // 0 is the position of "Move and Open" in `buttons`, so changing the order of the buttons would
  // swap the meaning of the answer.
  return dialogs.ask(title, description, buttons) == 0;
}

void report_failure(SystemServices& platform, const fs::path& source) {
  log::warn(kLogTarget, "Halvo Uygulamalar klasörüne taşınamadı");
  const std::string title(text("Halvo taşınamadı", "Halvo couldn't be moved"));
  const std::string description(
      platform.file_manager_is_finder()
          ? text("Lütfen Halvo'u Finder'da Uygulamalar klasörüne sürükleyip oradan açın.",
                 "Please drag Halvo to the Applications folder in Finder and open it from there.")
          : text("Lütfen Halvo'u dosya yöneticisinde Uygulamalar klasörüne sürükleyip oradan açın.",
                 "Please drag Halvo to the Applications folder in your file manager and open it from there."));
  if (platform.dialogs().available()) {
    platform.dialogs().notify(title, description);
  } else {
    platform.print(title + ": " + description);
  }
  // The notice tells the user to drag the bundle, so its folder is opened for that.
  platform.reveal(source);
}

}  // namespace

bool in_applications(const fs::path& path, const Context& context) {
  // A translocated bundle runs from a temporary path chosen by the system, so it never counts as
  // installed.
  if (path.string().find("/AppTranslocation/") != std::string::npos) return false;
  if (starts_with(path, context.system_applications)) return true;
  const auto folder = user_applications(context);
  return folder && starts_with(path, *folder);
}

bool is_halvo(SystemServices& platform, const fs::path& path, const Context& context) {
  if (path.extension() != ".app") return false;
  // A missing or unreadable identifier compares unequal to the expected one, so such a bundle is
  // not taken for this program.
  return platform.bundle_value(path, "CFBundleIdentifier") == context.identifier;
}

// Both halves are needed: the signature check puts no requirement on the identifier, and the
// identifier alone says nothing about whether the bundle is intact.
bool verified(SystemServices& platform, const fs::path& path, const Context& context) {
  return is_halvo(platform, path, context) && platform.signature_holds(path);
}

// The first copy that is verified and not older than the running one wins, not the newest. With
// 1.4.0 running, 1.3.0 in /Applications and 1.5.0 in the home folder, the latter is returned; were
// /Applications to hold 1.4.0, that one would be. A running version that cannot be parsed gives no
// result, as nothing can be compared with it.
std::optional<fs::path> installed(SystemServices& platform, const Context& context) {
  const auto running = update::Version::parse(context.running_version);
  if (!running) return std::nullopt;
  std::vector<fs::path> candidates{system_copy(context)};
  if (const auto folder = user_applications(context)) candidates.push_back(*folder / kBundleName);
  for (const auto& candidate : candidates) {
    if (!verified(platform, candidate, context)) continue;
    const auto text = platform.bundle_value(candidate, "CFBundleShortVersionString");
    const auto version = text ? update::Version::parse(*text) : std::nullopt;
    if (version && *version >= *running) return candidate;
  }
  return std::nullopt;
}

// Creating and removing a folder tests the real outcome, including a read-only mount, which
// permission bits would not show. The pid keeps two processes from meeting on one probe. A probe
// that already exists or cannot be removed again counts as not writable.
bool writable(const fs::path& dir, long pid) {
  const fs::path probe = dir / (".halvo-write-test-" + std::to_string(pid));
  std::error_code error;
  if (!fs::create_directory(probe, error) || error) return false;
  return fs::remove(probe, error) && !error;
}

// "Halvo 2.app" gives "Halvo 2". A name without an extension gives "Halvo", whatever it was, and
// so does ".app", whose leading dot does not start an extension.
std::string trash_stem(const fs::path& path) {
  const std::string stem = path.filename().extension().empty() ? std::string() : path.stem().string();
  return stem.empty() ? std::string("Halvo") : stem;
}

std::optional<std::string> free_trash_name(std::string_view stem,
                                           const std::function<bool(const std::string&)>& taken) {
  const std::string plain = std::string(stem) + ".app";
  if (!taken(plain)) return plain;
  // The plain name and the numbers 2 to 100 make 100 names; when all are taken the caller gets
  // nothing.
  for (int n = 2; n <= 100; ++n) {
    std::string numbered = std::string(stem) + " " + std::to_string(n) + ".app";
    if (!taken(numbered)) return numbered;
  }
  return std::nullopt;
}

bool ensure_installed(SystemServices& platform, const Context& context) {
  if (!context.running_bundle) return false;
  const fs::path bundle = *context.running_bundle;
  if (in_applications(bundle, context)) {
    if (const auto source = moved_from(context.args)) {
      // `source` and `context` are captured by value because the job runs on after this function
      // returns. The platform is captured by reference, so run_detached must keep it alive until
      // the job ends.
      platform.run_detached([&platform, source = *source, context] { clean_up_source(platform, source, context); });
    }
    return false;
  }
  const fs::path source = platform.source_of(bundle);
  if (const auto copy = installed(platform, context)) {
    log::info(kLogTarget, "Uygulamalar klasöründeki Halvo açılıyor", {{"path", copy->string()}});
    (void)platform.open(*copy, true, source);
    return true;
  }
  // True here means that the process ends: a user who declines does not go on running the copy
  // outside Applications. The same holds after a failed move.
  if (!offer_accepted(platform)) return true;
  if (!move_and_open(platform, bundle, source, context)) report_failure(platform, source);
  return true;
}

bool hand_over_to_installed(SystemServices& platform, const Context& context) {
  if (!context.running_bundle || in_applications(*context.running_bundle, context)) return false;
  const auto copy = installed(platform, context);
  if (!copy || !platform.open(*copy, false, std::nullopt)) return false;
  // The volume holds the program that is still running, so it can be ejected only after the exit.
  // This is arranged after the hand-over has succeeded, since otherwise the start-up goes on from
  // that volume.
  if (const auto volume = platform.removable_volume(*context.running_bundle)) platform.eject_after_exit(*volume);
  return true;
}

void clean_up_source(SystemServices& platform, const fs::path& source, const Context& context) {
  // The copy that arranged the move ends in the meantime.
  platform.sleep(kCleanUpDelay);
  // The bundle now running must never be cleaned up. The normal form compares the text of the
  // paths, so "/a/./Halvo.app" equals "/a/Halvo.app".
  if (!context.running_bundle || source.lexically_normal() == context.running_bundle->lexically_normal()) return;
  // It may have been removed or replaced already.
  if (!is_halvo(platform, source, context)) return;
  // On a removable volume the old copy is left alone and just the volume is ejected. When all
  // attempts fail the job ends without turning to the Trash.
  if (const auto volume = platform.removable_volume(source)) {
    for (int attempt = 1; attempt <= kEjectAttempts; ++attempt) {
      if (platform.eject(*volume)) return;
      if (attempt < kEjectAttempts) platform.sleep(kEjectPause);
    }
    return;
  }
  // Only an old copy inside the home folder, and never one in an Applications folder, is thrown away.
  if (!context.home || !starts_with(source, *context.home) || in_applications(source, context)) return;
  // A failed move to the Trash is logged and the old copy stays; it is not deleted instead, unlike
  // a replaced copy in put_in_place.
  if (!platform.trash(source, context.home)) {
    log::warn(kLogTarget, "taşınan eski Halvo kopyası Çöp Sepeti'ne atılamadı");
  }
}

}  // namespace halvo::relocation
