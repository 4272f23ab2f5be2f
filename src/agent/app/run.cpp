#include "agent/app/run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "agent/announce/advertisement.h"
#include "agent/announce/dns_sd.h"
#include "agent/app/instance_lock.h"
#include "agent/app/interface.h"
#include "agent/app/modes.h"
#include "agent/app/ready_file.h"
#include "agent/app/serving.h"
#include "agent/app/signals.h"
#include "agent/app/startup.h"
#include "agent/app/update_start.h"
#include "agent/desktop/dialog.h"
#include "agent/desktop/launcher.h"
#include "agent/desktop/pair_queue.h"
#include "agent/desktop/run.h"
#include "agent/install/bundle_place.h"
#include "agent/relocation/relocation_system.h"
#include "agent/reopen/reopen_request.h"
#include "agent/server/runtime.h"
#include "agent/server/terminal_prompt.h"
#include "agent/system/diagnostics.h"
#include "agent/system/permissions.h"
#include "agent/updater/install/platform.h"
#include "agent/updater/updater.h"
#include "core/log.h"
#include "core/process.h"
#include "core/version.h"

namespace halvo::app {
namespace {

constexpr std::string_view kTarget = "halvo";

// How long the tasks may go on after the session was cancelled: enough for a connection to send its
// SessionEnd, short enough that quitting never hangs on a phone.
constexpr std::chrono::milliseconds kShutdownGrace{500};

// Installation into the applications folder plugs in at these two points: a refused lock may be
// handed over to an installed copy, and a held one may lead this copy to relocate itself and end.
// A start that finds another agent running first asks it to bring its window forward, as launching
// an application that already runs does on a desktop.
// The installed copy started again (its launcher entry opened while it runs) ends quietly once the
// running agent took the request: the window it asked for is the answer.
bool handed_over_to_installed(relocation::SystemRelocation& relocation, const std::filesystem::path& dir) {
  const bool reopened = reopen::request(dir);
  if (relocation::hand_over_to_installed(*relocation.platform, relocation.context)) return true;
  const auto& context = relocation.context;
  return reopened && context.running_bundle && relocation::in_applications(*context.running_bundle, context);
}
bool relocation_started(relocation::SystemRelocation& relocation) {
  return relocation::ensure_installed(*relocation.platform, relocation.context);
}

// The program a launcher entry should start: this copy, when it runs from its installed place (a
// bundle in an Applications folder, or the system package's copy).
std::optional<std::filesystem::path> installed_program(const relocation::Context& context) {
  if (context.running_bundle && relocation::in_applications(*context.running_bundle, context)) {
    return *context.running_bundle / install::kExecutableInBundle;
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && updater::platform::installed_by_package_manager(self)) return self;
  return std::nullopt;
}

// A copy running from its installed place puts its launcher entry in the desktop's application list
// (GNOME shows no tray without an extension: the list is the way back to a hidden window). Done at
// every start, so that the entry follows the copy that runs, after a move or an update; with both a
// bundle and the system package on the machine, the entry of the one started last wins.
void install_launcher(const relocation::Context& context) {
  const auto program = installed_program(context);
  if (!program) return;
  const auto data_home = launcher::data_home();
  if (!data_home) return;
  auto installed = launcher::install(*data_home, *program);
  if (!installed) log::warn(kTarget, "uygulama listesi kaydı yazılamadı", {{"error", installed.error().full_text()}});
}

// The login item's real state replaces the setting in memory; it is not saved for that alone.
void apply_login_item_state(settings::Settings& settings) {
  settings.launch_on_login = permissions::launch_on_login_enabled();
}

state::Defer defer_onto(server::Runtime& runtime) {
  return [executor = runtime.io().get_executor()](std::function<void()> job) {
    boost::asio::post(executor, std::move(job));
  };
}

state::Defer save_on_blocking_pool(server::Runtime& runtime) {
  return [&pool = runtime.blocking()](std::function<void()> job) { boost::asio::post(pool, std::move(job)); };
}

bool interface_requested() { return !no_tray_requested(std::getenv("HALVO_NO_TRAY")); }

// Without an interface, requests wait for `halvo approve` only where the start asked for it (as
// scripts/run does on a display nobody sees); an unattended agent declines them at once, as before.
std::shared_ptr<server::PairingPrompt> headless_prompt(std::shared_ptr<server::TerminalPrompt> terminal) {
  const char* asked = std::getenv("HALVO_APPROVE_FROM_TERMINAL");
  if (asked != nullptr && std::string_view(asked) == "1") return terminal;
  return server::no_interface_prompt();
}

// What the parts of one run share instead of process-wide state: made here before any of them starts
// and destroyed after all of them have ended.
struct Links {
  state::InterfaceFlags flags;
  desktop::PairQueue pair_queue{flags};
  updater::Updater updater;
  // The input latency capture a marker file arms at this start.
  std::shared_ptr<diagnostics::Diagnostics> diagnostics = std::make_shared<diagnostics::Diagnostics>();

  InterfaceLinks interface() { return {flags, pair_queue, updater}; }
};

// Connections off and the session cancelled first, so that a phone learns why it lost the computer
// while the runtime still runs to tell it; then the announcement, then the runtime. With the accept
// loop stopped the runtime ends as soon as the connections have said goodbye, not after its grace.
void shut_down(Shared& shared, std::optional<announce::Advertisement>& advertisement, const StopServer& stop_server,
               std::unique_ptr<server::Runtime>& runtime, updater::Updater& updater) {
  shared.state->disable_connections();
  stop_server();
  advertisement.reset();
  // A download in progress would hold the blocking pool, which the runtime waits for.
  updater.stop();
  runtime->shutdown(kShutdownGrace);
  // Later saves are written at once, and one the stopped pool did not get to is written here, so no
  // rejection is lost at exit.
  shared.state->save_pairing_on({});
  shared.state->flush_pairing();
  runtime.reset();
  updater.release();
  shared = {};
}

// From the runtime to the end of the orderly shutdown. Everything acquired here is released on
// every way out; the caller still holds the lock.
core::Result<int> run_agent(const std::filesystem::path& dir, settings::Settings settings,
                            std::unique_ptr<announce::DnsSd> dns_sd, bool signals_blocked, StartFlags flags,
                            std::span<const std::string> args, std::shared_ptr<server::TerminalPrompt> terminal,
                            Links& links) {
  auto runtime = server::Runtime::start();
  if (!runtime) return core::fail(std::move(runtime.error()));
  // The display server gone means the desktop session is over, and the window with it: the agent ends
  // as on a stop signal (the phone gets its SessionEnd, the records their final save), with status 1.
  // Serving on without input would leave an agent no one can see, for a session that no longer exists.
  auto display_lost = std::make_shared<std::atomic<bool>>(false);
  auto on_display_lost = [display_lost] {
    display_lost->store(true);
    ::kill(::getpid(), SIGTERM);
  };
  // The runtime comes before the state because the state posts its deferred cancellations onto it.
  auto shared = open_shared_state(dir, std::move(settings), defer_onto(**runtime), links.diagnostics, on_display_lost);
  if (!shared) return core::fail(std::move(shared.error()));
  shared->state->save_pairing_on(save_on_blocking_pool(**runtime));

  const std::uint16_t port = shared->state->settings().port;
  auto listener = bind_listener((*runtime)->io(), port);
  if (!listener) return core::fail(std::move(listener.error()));
  auto advertisement = start_announcement(*shared, port, std::move(dns_sd));
  const bool interface = interface_requested();
  const StopServer stop_server =
      spawn_control_server(**runtime, std::move(*listener), *shared,
                           interface ? interface_prompt(links.pair_queue) : headless_prompt(std::move(terminal)));
  start_updater(links.updater, **runtime, *shared, dir, flags.after_update, links.flags);
  log::info(kTarget, "halvo başladı",
            {{"version", std::string(kVersion)},
             {"port", std::to_string(port)},
             {"fingerprint", shared->state->identity().fingerprint}});
  const auto ready = publish_ready(port, shared->state->identity().fingerprint);

  if (!interface) {
    wait_for_stop_signal(signals_blocked, links.flags);
  } else if (auto served = desktop::run(interface_deps(*shared, links.interface(), dir, args)); !served) {
    // The same orderly end as a quit: the updater and the pairing saves hold on to the runtime's
    // pools, which must be let go in their order.
    log::error(kTarget, "sistem tepsisi kapanıyor", {{"error", served.error().full_text()}});
    shut_down(*shared, advertisement, stop_server, *runtime, links.updater);
    return core::fail(std::move(served.error()));
  }
  shut_down(*shared, advertisement, stop_server, *runtime, links.updater);
  return display_lost->load() ? 1 : 0;
}

}  // namespace

core::Result<int> run(std::span<const std::string> args) {
  // Before any thread exists: every thread started later inherits the blocked stop signals, and the
  // environment is set below while no other thread can read it.
  const bool signals_blocked = block_stop_signals();
  auto dns_sd = announce::system_dns_sd();
  // GTK probes OpenGL as it opens the display, to pick visuals for GL drawing we never do: that loads
  // the Mesa driver and LLVM (about 44 MiB resident) into a tray-only agent. WebKit sets up its own GL
  // when a window needs it. A value the user set is kept; a browser the agent opens gets none from us.
  core::set_own_default("GDK_GL", "disable");
  // WebKit's side in the agent sets up EGL at the first web view, to offer pages to the compositor as
  // DMA-BUF and to find a render device, which maps Mesa and LLVM (about 50 MiB) for views that are
  // painted by the processor anyway. Without that renderer pages arrive as shared-memory bitmaps; the
  // device is named rather than probed, and no page uses WebGL, which alone would open it.
  core::set_own_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  core::set_own_default("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
  // WebKit reads the system's free memory every few seconds while a view exists, a wake-up of the
  // idle agent for pages that keep no caches to give back.
  core::set_own_default("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");

  auto dir = prepare_data_dir();
  if (!dir) return core::fail(std::move(dir.error()));
  log::init_log(dir->path);
  Links links;
  links.diagnostics->init(dir->path);

  const StartFlags flags = start_flags(args);
  auto lock = lock_instance(dir->path, lock_wait(flags));
  auto relocation = relocation::system_relocation(dir->path, args, desktop::system_dialogs());
  if (!lock) {
    if (handed_over_to_installed(relocation, dir->path)) return 0;
    // Passed on as it is: the start-up dialog recognises the already-running sentence by its text.
    return core::fail(std::move(lock.error()));
  }
  if (relocation_started(relocation)) return 0;
  install_launcher(relocation.context);

  settings::Settings settings = std::move(dir->settings);
  apply_login_item_state(settings);
  auto next = keychain_notice(dir->path, settings);
  if (!next) return core::fail(std::move(next.error()));
  if (*next == Next::EndQuietly) return 0;

  // Other starts reach this agent from here on, until it has shut down.
  // Without a window, a person at the computer answers pairing requests with `halvo approve`.
  auto terminal = std::make_shared<server::TerminalPrompt>();
  auto reopen_listener =
      reopen::listen(dir->path, links.flags, [terminal](std::string_view line) { return terminal->reply(line); });
  auto served =
      run_agent(dir->path, std::move(settings), std::move(dns_sd), signals_blocked, flags, args, terminal, links);
  reopen_listener.reset();
  // The lock goes last, after everything that ran under it.
  lock->release();
  return served;
}

}  // namespace halvo::app
