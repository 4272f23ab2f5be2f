// The desktop interface driven through the interface module: the toolkit's main loop feeds the event
// loop through one queue, so EventLoop::handle is never re-entered, and the loop ends after the event
// during which the exit flag was set. The modules are loaded here, on the first need of the tray, a
// window or a dialog, never before. When a tray host runs, the tray is our own D-Bus item on GLib's
// loop and the toolkit module waits for the first window or dialog.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>

#include "agent/desktop/dialog.h"
#include "agent/desktop/linux/appearance_watch.h"
#include "agent/desktop/linux/notifications.h"
#include "agent/desktop/linux/status_notifier.h"
#include "agent/desktop/linux/toolkit_loader.h"
#include "agent/desktop/run.h"
#include "agent/l10n/l10n.h"
#include "agent/state/interface_flags.h"
#include "agent/ui/page_scripts.h"
#include "core/encoding.h"
#include "core/log.h"

namespace halvo::desktop {
namespace {

constexpr std::string_view kTarget = "halvo::desktop";

PanelSetup panel_setup(const std::string& html, PanelKind kind) {
  const bool pairing = !kind.is_main();
  PanelSetup setup;
  setup.kind = kind;
  setup.title = pairing ? std::string(l10n::text("Halvo — Bağlantı isteği", "Halvo — Connection request")) : "Halvo";
  setup.url = "data:text/html;charset=utf-8;base64," + core::base64_encode(core::as_bytes(html));
  setup.width = pairing ? 400 : 480;
  setup.height = pairing ? 360 : 600;
  setup.min_width = 360;
  setup.min_height = pairing ? 320 : 360;
  setup.keep_above = pairing;
  const ui::Rgb background = ui::window_background(html, pairing);
  setup.background[0] = background.r;
  setup.background[1] = background.g;
  setup.background[2] = background.b;
  return setup;
}

class Driver final : public Shell {
 public:
  explicit Driver(Toolkit& toolkit) : toolkit_(toolkit) {}
  void attach(EventLoop& loop) { loop_ = &loop; }

  // Events from the windows arrive outside the tick; the wake-up after them lets the tick answer the
  // loop's new deadline (a countdown that may start now, a window that became visible).
  void post(Event event) {
    handle(std::move(event));
    if (!ticking_ && !quit_) toolkit_.waker()();
  }

  // One pass for the toolkit's tick: the delay until the loop's next deadline, if it has one.
  std::optional<std::chrono::milliseconds> tick() {
    ticking_ = true;
    handle(Event{EventKind::Wake, {}});
    ticking_ = false;
    if (quit_) return std::nullopt;
    const Clock::time_point now = Clock::now();
    const std::optional<Clock::time_point> next = loop_->next_deadline(now);
    if (!next) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(*next - now, Clock::duration::zero()));
  }

  void handle(Event event) {
    events_.push_back(std::move(event));
    if (busy_) return;
    busy_ = true;
    while (!events_.empty() && !loop_->exiting()) {
      Event next = std::move(events_.front());
      events_.pop_front();
      loop_->handle(next, Clock::now());
    }
    busy_ = false;
    if (loop_->exiting() && !quit_) {
      quit_ = true;
      toolkit_.quit();
    }
  }
  bool quitting() const { return quit_; }

  // The web panels module comes in with the first window, so that a tray-only agent holds no WebKit.
  core::Result<std::unique_ptr<Panel>> panel(const std::string& html, PanelKind kind) override {
    // Without a tray host the toolkit was started with the loop; otherwise the first window starts it.
    auto gtk = interface_toolkit();
    if (!gtk) return core::fail(std::move(gtk.error()).wrap("pencere açılamadı"));
    if (!(*gtk)->init()) return core::fail(core::ErrorKind::Other, "pencere açılamadı: ekran yok");
    auto panels = interface_web_panels();
    if (!panels) return core::fail(std::move(panels.error()));
    return (*panels)->panel(panel_setup(html, kind), [this](Event event) { post(std::move(event)); });
  }
  core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) override {
    return toolkit_.status_item(texts);
  }
  void notify_pairing(std::uint64_t request, const std::string& title, const std::string& body) override {
    if (!notices_) {
      notices_ = notifications::pairing_notices([this](std::uint64_t chosen, std::string token) {
        // The window module is in: the request's window was opened before its notice.
        auto panels = interface_web_panels();
        if (panels && !token.empty()) (*panels)->activation_token(chosen, std::move(token));
        post(Event{EventKind::User, "pair:" + std::to_string(chosen) + ":front"});
      });
    }
    notices_->show(request, title, body);
  }
  void withdraw_pairing_notice(std::uint64_t request) override {
    if (notices_) notices_->withdraw(request);
  }

 private:
  std::unique_ptr<notifications::PairingNotices> notices_;
  Toolkit& toolkit_;
  EventLoop* loop_ = nullptr;
  std::deque<Event> events_;
  bool busy_ = false;
  bool ticking_ = false;
  bool quit_ = false;
};

// Whether any display is named at all; without one the module is not worth loading.
bool display_named() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The module's dialogs once one is needed; none without a display or a module.
class LazyDialogs final : public dialogs::Dialogs {
 public:
  bool available() override { return dialogs() != nullptr && dialogs_->available(); }
  void notify(const std::string& title, const std::string& text) override {
    if (available()) dialogs_->notify(title, text);
  }
  int ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) override {
    return available() ? dialogs_->ask(title, text, buttons) : -1;
  }

 private:
  dialogs::Dialogs* dialogs() {
    if (!tried_) {
      tried_ = true;
      if (display_named()) {
        if (auto toolkit = interface_toolkit()) dialogs_ = (*toolkit)->dialogs();
      }
    }
    return dialogs_.get();
  }

  bool tried_ = false;
  std::unique_ptr<dialogs::Dialogs> dialogs_;
};

// The toolkit that runs the loop and shows the tray: none beyond GLib when a tray host is there to
// show our own item (a display must be named all the same, for the windows), else the toolkit module
// with its indicator, which falls back to an icon of the X tray when no host runs.
core::Result<Toolkit*> loop_toolkit() {
  if (display_named() && sni::watcher_present()) {
    log::info(kTarget, "sistem tepsisi D-Bus üzerinden gösteriliyor, arayüz kitaplığı ilk pencereye kadar yüklenmiyor");
    return &sni::toolkit();
  }
  log::info(kTarget, "sistem tepsisi arayüz kitaplığıyla gösteriliyor",
            {{"reason", display_named() ? "tepsi sunucusu yok" : "ekran yok"}});
  auto toolkit = interface_toolkit();
  if (!toolkit) return core::fail(std::move(toolkit.error()).wrap("sistem tepsisi başlatılamadı"));
  if (!(*toolkit)->init()) return core::fail(core::ErrorKind::Other, "sistem tepsisi başlatılamadı: ekran yok");
  return *toolkit;
}

}  // namespace

core::Result<void> run(EventLoop::Deps deps) {
  auto toolkit = loop_toolkit();
  if (!toolkit) return core::fail(std::move(toolkit.error()));
  Driver driver(**toolkit);
  deps.shell = &driver;
  state::InterfaceFlags& flags = *deps.flags;
  EventLoop loop(std::move(deps));
  driver.attach(loop);
  flags.set_waker((*toolkit)->waker());
  // Before the first page: every page takes the System theme's colours from what it has read.
  const AppearanceWatch appearance([&flags] { flags.wake(); });

  driver.handle(Event{EventKind::Start, {}});
  if (!driver.quitting()) {
    // A stop signal ends the interface the way the menu's Quit does.
    (*toolkit)->run([&driver] { return driver.tick(); },
                    [&driver, &flags] {
                      flags.SHUTDOWN.store(true);
                      driver.post(Event{EventKind::Wake, {}});
                    });
  }
  flags.set_waker({});
  // Answers every waiting pairing and closes the windows before the runtime is asked to stop.
  loop.finish();
  if (loop.start_error()) return core::fail(*loop.start_error());
  return {};
}

void show_notice(const std::string& title, const std::string& text) {
  // Only from inside the running interface, whose module is loaded by then.
  if (auto toolkit = interface_toolkit()) (*toolkit)->show_notice(title, text);
}

std::unique_ptr<dialogs::Dialogs> system_dialogs() { return std::make_unique<LazyDialogs>(); }

}  // namespace halvo::desktop
