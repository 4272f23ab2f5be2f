// The interface module's entry and its toolkit: GTK's main loop with the loop's tick, wake-ups from
// other threads and the stop signals, plus the windows, tray item and dialogs of the other files here.

#include <gtk/gtk.h>

#include <string>

#include "agent/desktop/desktop_files.h"
#include "agent/desktop/linux/gtk_platform.h"
#include "agent/desktop/linux/loop_tick.h"
#include "agent/desktop/linux/stop_signals.h"

namespace halvo::desktop::gtk {
namespace {

// Every PNG size of the application icon, for the window manager to pick from (_NET_WM_ICON); a
// picture that does not decode is a defect of the build.
GList* application_icons() {
  GList* icons = nullptr;
  for (const IconFile& icon : icon_files()) {
    if (icon.size == 0) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool written = gdk_pixbuf_loader_write(loader, icon.bytes.data(), icon.bytes.size(), nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (decoded == nullptr) g_error("uygulama simgesi");
    icons = g_list_append(icons, g_object_ref(decoded));
    g_object_unref(loader);
  }
  return icons;
}

// The windows' class (WM_CLASS on X11, the app id on Wayland) is the desktop entry's name, which is
// how a desktop finds the entry, and with it the icon and the name, for a window. The program name
// goes before GTK starts; the class after, as GTK's start replaces (and loses) one set before.
void name_the_program(bool started) {
  const std::string id(kAppId);
  if (started) {
    gdk_set_program_class(id.c_str());
  } else {
    g_set_prgname(id.c_str());
  }
}

class GtkToolkit final : public Toolkit {
 public:
  bool init() override {
    if (!initialised_) {
      initialised_ = true;
      // A failed check leaves GTK unusable for the rest of the process; that is the answer then.
      name_the_program(false);
      usable_ = gtk_init_check(nullptr, nullptr) != FALSE;
      if (usable_) {
        hand_over_x_display();
        name_the_program(true);
        GList* icons = application_icons();
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
      }
    }
    return usable_;
  }
  core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) override { return indicator(texts); }

  void run(Tick tick, std::function<void()> stop) override {
    LoopTick ticking(tick);
    StopSignalWatch stop_signals(std::move(stop));
    gtk_main();
  }
  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  Wake waker() override { return LoopTick::wake_from_any_thread; }

  std::unique_ptr<dialogs::Dialogs> dialogs() override { return gtk::dialogs(); }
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
