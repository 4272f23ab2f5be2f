#pragma once
// The backend's lasting D-Bus connection (private, so that nothing else in the process can close it
// or make it end the process): the probe for mutter's RemoteDesktop service, and the monitor layout
// from DisplayConfig, read again whenever mutter signals MonitorsChanged.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/linux/wayland/mutter/display_layout.h"

namespace halvo::input::wayland::mutter {

class DisplayConnection {
 public:
  // Null with `missing` set when there is no session bus or mutter's RemoteDesktop service is not
  // on it. Call on the GLib thread: the layout signal is dispatched on its context.
  static std::unique_ptr<DisplayConnection> open(std::string& missing);
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  const std::vector<Monitor>& monitors() const { return monitors_; }
  // Called on the GLib thread with the new layout after each change.
  void on_change(std::function<void(std::vector<Monitor>)> callback) { on_change_ = std::move(callback); }
  // Calls `callback` once, on the GLib thread, should mutter's RemoteDesktop service leave the bus
  // (mutter gone, or the session bus itself). Call on the GLib thread.
  void on_vanished(std::function<void()> callback);

 private:
  DisplayConnection() = default;
  void read_layout();
  static void on_monitors_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                  gpointer self);
  static void vanished(GDBusConnection*, const gchar*, gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  guint name_watch_ = 0;
  bool vanished_ = false;
  std::function<void()> on_vanished_;
  std::vector<Monitor> monitors_;
  std::function<void(std::vector<Monitor>)> on_change_;
};

// A private connection to the session bus that never ends the process; null with `error` set.
GDBusConnection* private_session_bus(std::string& error);

}  // namespace halvo::input::wayland::mutter
