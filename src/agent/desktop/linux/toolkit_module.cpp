// The interface module's entry and its toolkit: GTK's main loop with a 100 ms tick, wake-ups from
// other threads and the stop signals, plus the windows, tray item and dialogs of the other files here.

#include <gtk/gtk.h>

#include "agent/desktop/linux/gtk_platform.h"
#include "agent/desktop/linux/stop_signals.h"

namespace halvo::desktop::gtk {
namespace {

constexpr guint TICK_MS = 100;

// The tick of the running main loop, read only on the main thread (idle callbacks run there).
std::function<void()>* TICK = nullptr;

gboolean on_tick(gpointer) {
  if (TICK != nullptr) (*TICK)();
  return G_SOURCE_CONTINUE;
}

gboolean on_wake(gpointer) {
  if (TICK != nullptr) (*TICK)();
  return G_SOURCE_REMOVE;
}

// Safe from any thread: queues a one-shot wake-up on the main context.
void wake_from_any_thread() { g_idle_add(on_wake, nullptr); }

class GtkToolkit final : public Toolkit {
 public:
  bool init() override {
    if (!initialised_) {
      initialised_ = true;
      // A failed check leaves GTK unusable for the rest of the process; that is the answer then.
      usable_ = gtk_init_check(nullptr, nullptr) != FALSE;
    }
    return usable_;
  }
  core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) override { return indicator(texts); }

  void run(std::function<void()> tick, std::function<void()> stop) override {
    TICK = &tick;
    {
      StopSignalWatch stop_signals(std::move(stop));
      const guint source = g_timeout_add(TICK_MS, on_tick, nullptr);
      gtk_main();
      g_source_remove(source);
    }
    TICK = nullptr;
  }
  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  Wake waker() override { return wake_from_any_thread; }

  std::unique_ptr<Dialogs> dialogs() override { return gtk::dialogs(); }
  void show_notice(const std::string& title, const std::string& text) override {
    if (init()) gtk::show_notice(title, text);
  }

 private:
  bool initialised_ = false;
  bool usable_ = false;
};

}  // namespace

}  // namespace halvo::desktop::gtk

extern "C" __attribute__((visibility("default"))) halvo::desktop::Toolkit* halvo_interface_toolkit(
    const halvo::desktop::ToolkitHost* host) {
  using namespace halvo::desktop;
  static gtk::GtkToolkit toolkit;
  gtk::set_host(*host);
  host->log(halvo::log::Level::Debug, "arayüz modülü hazır", {});
  return &toolkit;
}
