// The GTK main loop as the desktop's event loop. Every event (a 100 ms tick, a page message, a close
// request, a wake-up from another thread) goes through one queue into EventLoop::handle, never
// re-entering it; the loop ends after the event during which the exit flag was set.

#include <gtk/gtk.h>

#include <deque>
#include <optional>

#include "agent/desktop/linux/gtk_platform.h"
#include "agent/desktop/linux/stop_signals.h"
#include "agent/desktop/run.h"
#include "agent/state/interface_flags.h"

namespace halvo::desktop {
namespace {

constexpr guint TICK_MS = 100;

class Driver;
// The running driver, read only on the main thread (idle callbacks run there).
Driver* ACTIVE = nullptr;

class Driver final : public Platform {
 public:
  void attach(EventLoop& loop) { loop_ = &loop; }

  void post(Event event) {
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
      if (gtk_main_level() > 0) gtk_main_quit();
    }
  }
  bool quitting() const { return quit_; }

  core::Result<std::unique_ptr<Panel>> panel(const std::string& html, PanelKind kind) override {
    return gtk::web_panel(html, kind, [this](Event event) { post(std::move(event)); });
  }
  core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) override {
    return gtk::indicator(texts);
  }

 private:
  EventLoop* loop_ = nullptr;
  std::deque<Event> events_;
  bool busy_ = false;
  bool quit_ = false;
};

gboolean on_tick(gpointer) {
  if (ACTIVE != nullptr) ACTIVE->post(Event{EventKind::Wake, {}});
  return G_SOURCE_CONTINUE;
}

gboolean on_wake(gpointer) {
  if (ACTIVE != nullptr) ACTIVE->post(Event{EventKind::Wake, {}});
  return G_SOURCE_REMOVE;
}

// Safe from any thread: queues a one-shot wake-up on the main context.
void wake_from_any_thread() { g_idle_add(on_wake, nullptr); }

}  // namespace

core::Result<void> run(EventLoop::Deps deps) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return core::fail(core::ErrorKind::Other, "sistem tepsisi başlatılamadı: ekran yok");
  }
  Driver driver;
  deps.platform = &driver;
  EventLoop loop(std::move(deps));
  driver.attach(loop);
  ACTIVE = &driver;
  WAKE.store(wake_from_any_thread);
  // A stop signal ends the interface the way the menu's Quit does.
  std::optional<gtk::StopSignalWatch> stop_signals;
  stop_signals.emplace([&driver] {
    tray::SHUTDOWN.store(true);
    driver.post(Event{EventKind::Wake, {}});
  });
  const guint tick = g_timeout_add(TICK_MS, on_tick, nullptr);

  driver.post(Event{EventKind::Start, {}});
  if (!driver.quitting()) gtk_main();

  g_source_remove(tick);
  stop_signals.reset();
  WAKE.store(nullptr);
  ACTIVE = nullptr;
  // Answers every waiting pairing and closes the windows before the runtime is asked to stop.
  loop.finish();
  if (loop.start_error()) return core::fail(*loop.start_error());
  return {};
}

}  // namespace halvo::desktop
