/*
 * Carries one pending installation from taking the lock to a recorded result. The staged bundle is
 * checked and applied; a refusal there leads to keep_current, while a new version that fails to
 * start or to report its health leads to roll_back. Both record the failure and start the program
 * at the pending path again. Bundles are exchanged and state is saved under the lock, which is
 * released before each launch because the started agent needs it.
 */
#include "agent/updater/install/helper.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/files.h"
#include "core/log.h"

namespace halvo::updater::platform {

namespace {

constexpr std::string_view kTarget = "halvo::updater";

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Whether `child` has ended (or can no longer be asked); reaps it when it has.
bool ended(pid_t child) {
  int status = 0;
  const pid_t done = ::waitpid(child, &status, WNOHANG);
  return done == child || (done < 0 && errno != EINTR);
}

// Waits for the new version to write its version into health.json. A new version that exits, or
// stays silent past the limit, is unhealthy; one still running then is killed.
bool wait_for_health(const HelperContext& context, pid_t child, const std::string& version) {
  const auto deadline = std::chrono::steady_clock::now() + context.timing.health_limit;
  bool running = true;
  while (true) {
    const auto text = core::read_file_limited(context.update_dir / kHealthFile, kMaxHealthBytes);
    // Read before the child is asked, so a version that wrote its report and then ended at once
    // still counts as healthy. A report naming a different version is ignored and the wait goes
    // on.
    if (text && trim(*text) == version) return true;
    if (ended(child)) {
      running = false;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(context.timing.health_poll);
  }
  if (running) {
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return false;
}

// The update could not be applied: the previous bundle is still in place and starts again.
core::Result<void> keep_current(const HelperContext& context, Saved saved, const Pending& pending, Failure kind) {
  log::warn(kTarget, "güncelleme uygulanamadı; mevcut sürüm korunuyor", {{"failure", std::string(name(kind))}});
  record_failure(saved, pending.version, kind, false, context.now());
  // Saved before the lock is released, so that the agent started next finds the failure already
  // counted. If saving fails, nothing is started.
  if (auto saved_ok = save(context.update_dir, saved); !saved_ok) return saved_ok;
  context.lock->release();
  if (auto started = launch(pending, false); !started) return core::fail(started.error());
  return {};
}

core::Result<void> roll_back(const HelperContext& context, const Pending& pending) {
  log::warn(kTarget, "yeni sürüm sağlıklı başlamadı; önceki sürüme dönülüyor", {{"version", pending.version}});
  if (auto locked = context.lock->take(context.timing.rollback_lock_wait); !locked) return locked;
  rollback(context.update_dir, pending);
  // Read again, since the new version may have saved state while it ran; writing back the copy
  // loaded before the launch would undo that.
  Saved saved = load_saved(context.update_dir);
  record_failure(saved, pending.version, Failure::Install, false, context.now());
  if (auto saved_ok = save(context.update_dir, saved); !saved_ok) return saved_ok;
  context.lock->release();
  if (auto started = launch(pending, false); !started) return core::fail(started.error());
  return {};
}

Outcome<void> install(const HelperContext& context, const Saved& saved, const Pending& pending) {
  const auto manifest = load_manifest(context.update_dir, saved.highest_sequence, context.feed);
  // The manifest must name exactly the pending version and be newer than this program: with 2.1
  // running and 2.2 pending, a manifest for 2.3 is refused.
  if (!manifest || manifest->version != pending.version || !newer(*manifest, context.running)) {
    return failed(Failure::Verification);
  }
  return apply(context.installer, context.update_dir, pending, *manifest);
}

}  // namespace

core::Result<void> helper_entry(const HelperContext& context) {
  if (auto locked = context.lock->take(context.timing.lock_wait); !locked) return locked;
  // Loaded only once the lock is held, when the quitting agent can no longer change it.
  Saved saved = load_saved(context.update_dir);
  if (!saved.pending) return core::fail(core::ErrorKind::Other, "no pending update");
  // A copy, because saved is moved into keep_current while pending is still in use.
  const Pending pending = *saved.pending;
  log::info(kTarget, "güncelleme yardımcısı başladı", {{"version", pending.version}});

  if (auto applied = install(context, saved, pending); !applied) {
    return keep_current(context, std::move(saved), pending, applied.error());
  }
  std::error_code ignored;
  // A report left by an earlier start of the same version would pass as healthy at the first poll,
  // so it must go before the launch.
  std::filesystem::remove(context.update_dir / kHealthFile, ignored);
  context.lock->release();
  const auto child = launch(pending, true);
  if (child && wait_for_health(context, *child, pending.version)) {
    log::info(kTarget, "güncelleme tamamlandı", {{"version", pending.version}});
    // This deletes the previous bundle, which the swap left at the incoming path. It must wait for
    // the health report, because until then rollback needs that bundle.
    cleanup(context.update_dir, pending);
    return {};
  }
  return roll_back(context, pending);
}

}  // namespace halvo::updater::platform
