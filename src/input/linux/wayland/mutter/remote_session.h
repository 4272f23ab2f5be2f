#pragma once
// One mutter RemoteDesktop session, with a ScreenCast session recording every monitor so that the
// pointer can be placed at absolute positions. mutter ends a session when the D-Bus connection that
// made it closes, so each session has a private connection of its own, kept for its life and
// closed with it. Creation and start make blocking calls: the GLib thread makes them, never a
// runtime worker. Sending an event is a call without a reply, safe from any thread.

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/linux/wayland/mutter/display_layout.h"

namespace halvo::input::wayland::mutter {

class RemoteSession {
 public:
  // A new, not yet started session, recording `monitors` when `record` is set. Null with `error`
  // set when mutter refuses.
  static std::unique_ptr<RemoteSession> create(const std::vector<Monitor>& monitors, bool record, std::string& error);
  ~RemoteSession();
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  // Starts the session (and its screen cast): mutter creates the virtual devices and shows its
  // remote-control indicator.
  bool start(std::string& error);

  // The stream placing the pointer on the monitor of `connector`; null when it is not recorded.
  const std::string* stream(const std::string& connector) const;
  bool records() const { return !streams_.empty(); }

  // A call of the session's interface whose reply nobody waits for; takes `params` when floating.
  void send(const char* method, GVariant* params) const;
  // A call of the session's interface, waited for; null with `error` set on failure.
  GVariant* call(const char* method, GVariant* params, GUnixFDList* fds_in, GUnixFDList** fds_out,
                 std::string& error) const;
  // Subscribes `callback` to a signal of the session's interface, dispatched on the calling thread's
  // default context.
  void subscribe(const char* signal, GDBusSignalCallback callback, gpointer data);

 private:
  RemoteSession() = default;
  bool record(const std::vector<Monitor>& monitors, std::string& error);

  GDBusConnection* bus_ = nullptr;
  std::string path_;
  std::string cast_path_;
  std::map<std::string, std::string> streams_;
  std::vector<guint> subscriptions_;
};

}  // namespace halvo::input::wayland::mutter
