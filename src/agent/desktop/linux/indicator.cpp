// The tray item: an Ayatana AppIndicator whose menu is a GtkMenu (exported over D-Bus as a
// com.canonical.dbusmenu by the library). The icon is our own picture for the panel's colour, handed
// to the indicator as a file by its absolute path: the library's fallback to a GtkStatusIcon (used
// when no tray host runs, on an X tray that recolours nothing) takes pixels only. No icon theme path
// is set: with one, that fallback reads past the end of GTK's search-path array.

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <span>

#include "agent/desktop/desktop_files.h"
#include "agent/desktop/linux/gtk_platform.h"
#include "agent/desktop/linux/loop_tick.h"

namespace halvo::desktop::gtk {
namespace {

core::Result<std::filesystem::path> write_icon() {
  const std::filesystem::path file = std::filesystem::path(g_get_user_runtime_dir()) / "halvo" / "halvo-tray.png";
  const std::span<const unsigned char> png = tray_png(host().dark_panel());
  auto written = host().write_file(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (!written) return core::fail(std::move(written.error()));
  return file;
}

class Indicator final : public StatusItem {
 public:
  ~Indicator() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (update_ != nullptr) g_object_unref(update_);
  }

  core::Result<void> build(const MenuTexts& texts) {
    auto icon_file = write_icon();
    if (!icon_file) return core::fail(std::move(icon_file.error()));
    menu_ = gtk_menu_new();
    add_item("open", texts.open);
    add_item("accessibility", texts.accessibility);
    add_item("quit", texts.quit);
    // Kept with a reference of our own while it is out of the menu.
    update_ = item("update", "");
    g_object_ref_sink(update_);
    indicator_ = app_indicator_new("halvo", icon_file->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return core::fail(core::ErrorKind::Other, "sistem tepsisi simgesi oluşturulamadı");
    app_indicator_set_title(indicator_, "Halvo");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    return {};
  }

  std::vector<std::string> take_clicks() override { return std::exchange(clicks_, {}); }
  void set_text(const std::string& id, const std::string& text) override {
    if (auto found = items_.find(id); found != items_.end())
      gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), text.c_str());
  }
  void show_update(const std::string& text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(update_), text.c_str());
    if (gtk_widget_get_parent(update_) == nullptr) gtk_menu_shell_prepend(GTK_MENU_SHELL(menu_), update_);
  }
  void remove_update() override {
    if (gtk_widget_get_parent(update_) != nullptr) gtk_container_remove(GTK_CONTAINER(menu_), update_);
  }
  void set_tooltip(const std::string& text) override { app_indicator_set_title(indicator_, text.c_str()); }

 private:
  GtkWidget* item(const std::string& id, const std::string& text) {
    GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
    g_object_set_data_full(G_OBJECT(widget), "halvo-id", g_strdup(id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
    gtk_widget_show(widget);
    items_[id] = widget;
    return widget;
  }
  void add_item(const std::string& id, const std::string& text) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item(id, text));
  }
  static void on_activate(GtkMenuItem* widget, gpointer self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "halvo-id"));
    static_cast<Indicator*>(self)->clicks_.emplace_back(id);
    // The loop sleeps until woken; the click is taken on the pass this wake-up brings.
    LoopTick::wake_from_any_thread();
  }

  GtkWidget* menu_ = nullptr;
  GtkWidget* update_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  std::vector<std::string> clicks_;
};

}  // namespace

core::Result<std::unique_ptr<StatusItem>> indicator(const MenuTexts& texts) {
  auto item = std::make_unique<Indicator>();
  if (auto built = item->build(texts); !built) return core::fail(std::move(built.error()));
  return item;
}

}  // namespace halvo::desktop::gtk
