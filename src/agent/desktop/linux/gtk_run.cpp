// The GTK main loop as the desktop's event loop. Every event (a 100 ms tick, a page message, a close
// request, a wake-up from another thread) goes through one queue into EventLoop::handle, never
// re-entering it; the loop ends after the event during which the exit flag was set.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <deque>

#include "agent/desktop/linux/gtk_platform.h"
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

// SIGINT and SIGTERM stay blocked in every thread; a signalfd lets the main loop see them and quit
// the same way the menu does.
gboolean on_stop_signal(gint fd, GIOCondition, gpointer) {
  signalfd_siginfo info{};
  (void)::read(fd, &info, sizeof info);
  tray::SHUTDOWN.store(true);
  if (ACTIVE != nullptr) ACTIVE->post(Event{EventKind::Wake, {}});
  return G_SOURCE_CONTINUE;
}

guint watch_stop_signals(int& fd) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  return fd >= 0 ? g_unix_fd_add(fd, G_IO_IN, on_stop_signal, nullptr) : 0;
}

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
  int signal_fd = -1;
  const guint signal_source = watch_stop_signals(signal_fd);
  const guint tick = g_timeout_add(TICK_MS, on_tick, nullptr);

  driver.post(Event{EventKind::Start, {}});
  if (!driver.quitting()) gtk_main();

  g_source_remove(tick);
  if (signal_source != 0) g_source_remove(signal_source);
  if (signal_fd >= 0) ::close(signal_fd);
  WAKE.store(nullptr);
  ACTIVE = nullptr;
  // Answers every waiting pairing and closes the windows before the runtime is asked to stop.
  loop.finish();
  if (loop.start_error()) return core::fail(*loop.start_error());
  return {};
}

}  // namespace halvo::desktop
