#pragma once
// The tray menu published on the session bus as a com.canonical.dbusmenu object, which tray hosts read
// and click. Clicks are collected for the event loop; changes of texts or entries are announced with
// the interface's signals so that a host showing the menu redraws it. Main thread only: calls are
// answered on the default main context.

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/desktop/tray_menu_model.h"
#include "core/error.h"

namespace halvo::desktop::sni {

class DbusMenu {
 public:
  explicit DbusMenu(const MenuTexts& texts) : model_(texts) {}
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Answers at `path` on `bus` (which it keeps a reference to) from now until destroyed.
  core::Result<void> publish(GDBusConnection* bus, const char* path);

  std::vector<std::string> take_clicks() { return std::exchange(clicks_, {}); }
  void set_text(const std::string& name, const std::string& text);
  void show_update(const std::string& text);
  void remove_update();

 private:
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* interface, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
  static GVariant* on_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                               const char* property, GError** error, void* self);
  void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation);
  void group_properties(GVariant* parameters, GDBusMethodInvocation* invocation);
  void property(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event_group(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event(int id, const char* kind);
  void announce(TrayMenuModel::Change change, const std::string& name);
  void emit(const char* signal, GVariant* parameters);

  TrayMenuModel model_;
  std::vector<std::string> clicks_;
  GDBusConnection* bus_ = nullptr;
  std::string path_;
  unsigned registration_ = 0;
};

}  // namespace halvo::desktop::sni
