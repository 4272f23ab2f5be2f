#include "agent/app/run.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/app/data_dir.h"
#include "agent/app/instance_lock.h"
#include "agent/app/modes.h"
#include "core/version.h"
#include "core/files.h"
#include "core/log.h"
#include "agent/l10n/l10n.h"
#include "agent/settings/settings.h"

namespace halvo::app {
namespace {

constexpr std::string_view TARGET = "halvo";

// Loads the settings and sets the language before creating the directory, so that even the failure
// to create it is reported in the user's language. A missing directory simply yields the defaults.
core::Result<std::filesystem::path> prepare_data_dir() {
  auto dir = data_dir();
  if (!dir) return dir;
  const auto settings = settings::Settings::load(*dir);
  l10n::set_language(settings.language ? std::optional<std::string_view>(*settings.language) : std::nullopt);
  if (auto made = core::create_dirs(*dir); !made) {
    // The cause keeps its operating-system kind, which decides the sentence the user sees.
    return core::fail(std::move(made.error())
                          .wrap(std::string(l10n::text("Uygulama klasörü oluşturulamadı.", "Could not create the app folder."))));
  }
  return dir;
}

// Blocks the calling thread until SIGINT or SIGTERM. The signals stay blocked afterwards: the process
// is shutting down and a second signal must not cut the orderly end short. Only the main thread exists
// today; threads started before this wait would need the same mask, or a signal could reach them and
// end the process without the orderly shutdown.
void wait_for_interrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;  // no way to wait: end at once
  int signal_number = 0;
  sigwait(&set, &signal_number);
}

// The main thread's part while the agent serves. The desktop interface takes the main thread here
// once it exists; until then every run is the run without it.
void serve() {
  if (!no_tray_requested(std::getenv("HALVO_NO_TRAY"))) {
    log::info(TARGET, "masaüstü arayüzü yok; kesme sinyali bekleniyor");
  }
  wait_for_interrupt();
}

}  // namespace

core::Result<void> run(std::span<const std::string> args) {
  auto dir = prepare_data_dir();
  if (!dir) return core::fail(std::move(dir.error()));
  log::init_log(*dir);
  // The latency diagnostics are initialised here once they exist.

  const StartFlags flags = start_flags(args);
  auto lock = lock_instance(*dir, lock_wait(flags));
  if (!lock) {
    // A refused lock is where an installed copy may take over from this one; that hand-over joins
    // here. Without it the refusal ends the start-up with the already-running sentence.
    return core::fail(std::move(lock.error()));
  }
  // With the lock held, in this order as they arrive: relocation into the install folder, the
  // login-item state, the keychain notice, identity, paired devices, input backend, shared state,
  // runtime, listener, announcement, control server and updater (after-update flag from `flags`).
  log::info(TARGET, "halvo başladı", {{"version", std::string(VERSION)}});

  serve();

  // Orderly shutdown: connections off, session cancelled, announcement withdrawn and the runtime
  // stopped come first as they arrive; the lock is always released last.
  lock->release();
  return {};
}

}  // namespace halvo::app
