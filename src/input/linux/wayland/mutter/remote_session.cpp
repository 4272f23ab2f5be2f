/*
 * Runs one remote-desktop session over a D-Bus connection that the object owns. create opens the
 * connection, makes the session and, when recording, a screen cast linked to it with one stream
 * per monitor; start then sets it going. Calls whose answer matters block the calling thread,
 * while send returns at once. When create fails midway, the destructor cleans up whatever had been
 * set up by then.
 */
#include "input/linux/wayland/mutter/remote_session.h"

#include <utility>

#include "input/linux/wayland/mutter/display_connection.h"

namespace halvo::input::wayland::mutter {
namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
// The limit holds per call, not for the whole setup: recording two monitors takes five calls in a
// row, from CreateSession to the second RecordMonitor.
constexpr int kCallTimeoutMs = 5000;

// Frees the error it is given, so the caller must not touch it afterwards.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "?";
  if (error != nullptr) g_error_free(error);
  return text;
}

GVariant* call_on(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
                  const char* method, GVariant* params, std::string& error) {
  GError* failure = nullptr;
  // A floating `params` is consumed here, and the reply belongs to the caller. NO_AUTO_START makes
  // the call fail when the service is not running instead of having the bus launch it.
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &failure);
  if (reply == nullptr) error = std::string(method) + ": " + take_error(failure);
  return reply;
}

// The object path a Create/Record call returns; empty on failure.
std::string path_of(GVariant* reply) {
  // Null is accepted so that a call_on result can be passed in directly; `error` is already filled
  // by then.
  if (reply == nullptr) return {};
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  // Copied before the unref, since the borrowed path points into the reply.
  std::string out = path;
  g_variant_unref(reply);
  return out;
}

}  // namespace

std::unique_ptr<RemoteSession> RemoteSession::create(const std::vector<Monitor>& monitors, bool record,
                                                     std::string& error) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<RemoteSession> session(new RemoteSession());
  session->bus_ = private_session_bus(error);
  if (session->bus_ == nullptr) return nullptr;
  session->path_ = path_of(call_on(session->bus_, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                   "CreateSession", nullptr, error));
  // Returning here destroys the session: with an empty path the destructor skips Stop and just
  // closes the connection.
  if (session->path_.empty()) return nullptr;
  if (record && !session->record(monitors, error)) return nullptr;
  return session;
}

// Reads the session's id and hands it to ScreenCast, which is what ties the cast to this session.
// No monitors still counts as success, but records() is then false.
bool RemoteSession::record(const std::vector<Monitor>& monitors, std::string& error) {
  GVariant* id = call_on(bus_, kRemoteDesktop, path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kRemoteSession, "SessionId"), error);
  if (id == nullptr) return false;
  GVariant* boxed = nullptr;
  g_variant_get(id, "(v)", &boxed);
  g_variant_unref(id);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", boxed);
  cast_path_ = path_of(call_on(bus_, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                               g_variant_new("(a{sv})", &options), error));
  if (cast_path_.empty()) return false;
  for (const Monitor& monitor : monitors) {
    // The cursor is not drawn into the stream: nobody watches it, it only gives positions a frame.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "cursor-mode", g_variant_new_uint32(0));
    std::string stream =
        path_of(call_on(bus_, kScreenCast, cast_path_, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                        g_variant_new("(sa{sv})", monitor.connector.c_str(), &props), error));
    // One monitor that cannot be recorded fails the whole creation, rather than leaving a session
    // that covers part of the layout.
    if (stream.empty()) return false;
    // Keyed by the same connector that parse_current_state puts in Monitor, so a monitor found by
    // position leads straight to its stream.
    streams_[monitor.connector] = std::move(stream);
  }
  return true;
}

RemoteSession::~RemoteSession() {
  // The connection is null when create could not open one, and then there is nothing to undo.
  if (bus_ == nullptr) return;
  // Done before Stop, so that a signal caused by stopping does not reach a callback whose data
  // this object only borrows.
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  if (!path_.empty()) {
    std::string ignored;
    // The result does not matter: the session may already be gone, and closing the connection ends
    // it in any case.
    if (GVariant* reply = call("Stop", nullptr, nullptr, nullptr, ignored)) g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool RemoteSession::start(std::string& error) {
  GVariant* reply = call("Start", nullptr, nullptr, nullptr, error);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// The pointer leads into the session's own map, which is filled only during create, so it stays
// valid as long as the session does.
const std::string* RemoteSession::stream(const std::string& connector) const {
  const auto found = streams_.find(connector);
  return found == streams_.end() ? nullptr : &found->second;
}

void RemoteSession::send(const char* method, GVariant* params) const {
  // Without a callback GDBus marks the message as expecting no reply, so a refusal by mutter goes
  // unnoticed here.
  g_dbus_connection_call(bus_, kRemoteDesktop, path_.c_str(), kRemoteSession, method, params, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

GVariant* RemoteSession::call(const char* method, GVariant* params, GUnixFDList* fds_in, GUnixFDList** fds_out,
                              std::string& error) const {
  GError* failure = nullptr;
  // Both descriptor lists may be null, as Start and Stop pass them; it is then an ordinary
  // blocking call.
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_sync(bus_, kRemoteDesktop, path_.c_str(), kRemoteSession, method, params,
                                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, fds_in,
                                                    fds_out, nullptr, &failure);
  if (reply == nullptr) error = std::string(method) + ": " + take_error(failure);
  return reply;
}

// The path filter keeps out signals of other sessions. No destroy function is given for `data`, so
// it must outlive the subscription, which lasts until the destructor removes it by the stored id.
void RemoteSession::subscribe(const char* signal, GDBusSignalCallback callback, gpointer data) {
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, kRemoteDesktop, kRemoteSession, signal,
                                                              path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              callback, data, nullptr));
}

}  // namespace halvo::input::wayland::mutter
