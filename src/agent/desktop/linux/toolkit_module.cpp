// The interface module's entry and its toolkit: GTK's main loop with a 100 ms tick, wake-ups from
// other threads and the stop signals, plus the windows, tray item and dialogs of the other files here.

#include <gtk/gtk.h>

#include "agent/desktop/linux/gtk_platform.h"
#include "agent/desktop/linux/loop_tick.h"
#include "agent/desktop/linux/stop_signals.h"

namespace halvo::desktop::gtk {
namespace {

class GtkToolkit final : public Toolkit {
 public:
  bool init() override {
    if (!initialised_) {
      initialised_ = true;
      // A failed check leaves GTK unusable for the rest of the process; that is the answer then.
      usable_ = gtk_init_check(nullptr, nullptr) != FALSE;
      if (usable_) hand_over_x_display();
    }
    return usable_;
  }
  core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) override { return indicator(texts); }

  void run(std::function<void()> tick, std::function<void()> stop) override {
    LoopTick ticking(tick);
    StopSignalWatch stop_signals(std::move(stop));
    gtk_main();
  }
  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  Wake waker() override { return LoopTick::wake_from_any_thread; }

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
