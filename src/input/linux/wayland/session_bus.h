#pragma once
// A connection of the backend's own to the session bus. GLib's shared one ends the whole process
// when the bus goes away; a backend that loses the bus only loses its input.

#include <gio/gio.h>

namespace halvo::input::wayland {

inline GDBusConnection* open_session_bus(GError** error) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, error);
  g_free(address);
  return bus;
}

}  // namespace halvo::input::wayland
