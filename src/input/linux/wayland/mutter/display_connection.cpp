/*
 * Opens a D-Bus session connection of its own, checks that mutter's remote desktop service is on
 * it, and keeps the monitor layout current. Opening reads the layout once; each later
 * MonitorsChanged signal reads it again and hands the result to the change callback. A separate
 * watch on the service's name reports the compositor's end. Both GLib callbacks hold a plain
 * pointer to the object, so the destructor removes them before it closes the bus.
 */
#include "input/linux/wayland/mutter/display_connection.h"

#include <utility>

#include "input/linux/wayland/module.h"

namespace halvo::input::wayland::mutter {
namespace {

constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr int kCallTimeoutMs = 5000;

// Takes ownership of `error` and frees it, so the caller must not touch it afterwards; null gives
// "?".
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "?";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Asks the bus daemon, which does not start the service to answer. A failed or timed-out call
// counts as no owner.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace

// The caller owns the returned connection. It is not the one GLib shares across the process, so
// closing it disturbs no other user of the bus.
GDBusConnection* private_session_bus(std::string& error) {
  GError* failure = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (address == nullptr) {
    error = take_error(failure);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address,
                                                                static_cast<GDBusConnectionFlags>(
                                                                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                nullptr, nullptr, &failure);
  g_free(address);
  if (bus == nullptr) {
    error = take_error(failure);
    return nullptr;
  }
  // With this flag on, GLib would end the whole process when the bus closes.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::unique_ptr<DisplayConnection> DisplayConnection::open(std::string& missing) {
  std::string error;
  GDBusConnection* bus = private_session_bus(error);
  if (bus == nullptr) {
    missing = "there is no D-Bus session bus (" + error + ")";
    return nullptr;
  }
  std::unique_ptr<DisplayConnection> display(new DisplayConnection());
  // From here the object owns the bus, so the early return below closes it through the destructor.
  display->bus_ = bus;
  if (!has_owner(bus, kRemoteDesktop)) {
    missing = "GNOME's remote desktop service (org.gnome.Mutter.RemoteDesktop) is not running";
    return nullptr;
  }
  // Subscribing comes before the first read: a change between the two still brings a signal, where
  // the reverse order could miss it.
  display->subscription_ =
      g_dbus_connection_signal_subscribe(bus, kDisplayConfig, kDisplayConfig, "MonitorsChanged", kDisplayConfigPath,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &DisplayConnection::on_monitors_changed,
                                         display.get(), nullptr);
  display->read_layout();
  return display;
}

DisplayConnection::~DisplayConnection() {
  if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

void DisplayConnection::on_vanished(std::function<void()> callback) {
  on_vanished_ = std::move(callback);
  // A second call only replaces the callback. GLib also reports a name that has no owner when the
  // watch starts, so a service that left after open() is still noticed.
  if (name_watch_ == 0) {
    name_watch_ = g_bus_watch_name_on_connection(bus_, kRemoteDesktop, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                 &DisplayConnection::vanished, this, nullptr);
  }
}

// The service's owner is mutter itself: its leaving the bus is the compositor's end, and the desktop
// session's. A session the user merely stopped closes only that session (MutterInput::on_closed).
void DisplayConnection::vanished(GDBusConnection*, const gchar* name, gpointer self) {
  auto* display = static_cast<DisplayConnection*>(self);
  // The flag is set before the callback runs, so a service that returns and leaves again is not
  // reported twice.
  if (std::exchange(display->vanished_, true)) return;
  log_event(log::Level::Error, "Wayland sunucusu bağlantısı koptu; masaüstü oturumu sona erdi",
            std::string(name) + " D-Bus oturumundan ayrıldı");
  if (display->on_vanished_) display->on_vanished_();
}

void DisplayConnection::read_layout() {
  GError* failure = nullptr;
  GVariant* state =
      g_dbus_connection_call_sync(bus_, kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState", nullptr,
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &failure);
  if (state == nullptr) {
    log_event(log::Level::Warn, "GNOME ekran düzeni okunamadı", take_error(failure));
    // A failed read leaves no monitors rather than outdated ones, and the change callback then
    // receives the empty list.
    monitors_.clear();
    return;
  }
  monitors_ = parse_current_state(state);
  g_variant_unref(state);
}

void DisplayConnection::on_monitors_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                            GVariant*, gpointer self) {
  auto* display = static_cast<DisplayConnection*>(self);
  display->read_layout();
  if (display->on_change_) display->on_change_(display->monitors_);
}

}  // namespace halvo::input::wayland::mutter
