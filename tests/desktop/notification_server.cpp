/*
 * Answers the desktop notification calls made over D-Bus and keeps what they carried for a test to
 * look at. Calls arrive in on_call, which unpacks them and passes them to add or close; these
 * write the two lists under the mutex, and the readers return copies taken under the same lock.
 * Signals go the other way: close reports the closing, and choose plays the user's click. A free
 * function sends the same click from a different connection.
 */
#include "desktop/notification_server.h"

#include <gio/gio.h>

namespace halvo::testing {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The format strings in notice_of and on_call have to stay in step with these argument types;
// Notify's inputs, read in order, spell (susssasa{sv}i).
constexpr const char* kXml = R"xml(<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface></node>)xml";

NotificationServer::Notice notice_of(GVariant* parameters) {
  NotificationServer::Notice notice;
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  gint32 timeout = 0;
  // The & strings point into parameters and must not be freed, so they are copied into the notice.
  // The actions iterator and the hints variant are handed over to this function, which releases
  // both below.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                &timeout);
  notice.app_name = app;
  notice.icon = icon;
  notice.summary = summary;
  notice.body = body;
  const char* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) notice.actions.emplace_back(action);
  g_variant_iter_free(actions);
  const char* entry = nullptr;
  // The lookup fails when the hint is absent or not a string, and desktop_entry then stays empty.
  // The entry points into hints, so it is copied before the unref.
  if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) notice.desktop_entry = entry;
  g_variant_unref(hints);
  return notice;
}

// The last argument is the pointer given in BusObject, here the server itself. Each branch answers
// the invocation exactly once, since returning a value uses the invocation up.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, void* self) {
  auto* server = static_cast<NotificationServer*>(self);
  if (g_str_equal(method, "GetCapabilities")) {
    const char* caps[] = {"actions", "body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_str_equal(method, "Notify")) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server->add(notice_of(parameters))));
  } else if (g_str_equal(method, "CloseNotification")) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    server->close(id);
    // CloseNotification has no out arguments, and null stands for the empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    // Of the methods in kXml only GetServerInformation is left for this branch. A method added
    // there needs a branch of its own above, or it would be answered with these four strings.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "halvo", "1", "1.2"));
  }
}

}  // namespace

NotificationServer::NotificationServer() {
  // Static, because only its address is passed on and it has to outlive the constructor.
  static const GDBusInterfaceVTable kVtable{on_call, nullptr, nullptr, {}};
  service_ = std::make_unique<BusService>(BusObject{kName, kPath, kXml, &kVtable, this});
}

std::vector<NotificationServer::Notice> NotificationServer::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

std::vector<std::uint32_t> NotificationServer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Ids count up from 1 under the lock: the first Notify is answered with 1, the second with 2. Zero
// is skipped because in this protocol it means no notification.
std::uint32_t NotificationServer::add(Notice notice) {
  std::lock_guard lock(mutex_);
  notice.id = next_id_++;
  notices_.push_back(std::move(notice));
  return notices_.back().id;
}

// The id is recorded and signalled without a look at the notices, so an unknown or repeated one
// shows up in closed() as well. The lock covers only the list and is released before the signal
// goes out. Reason 3 is the protocol's value for a notification closed by a CloseNotification
// call.
void NotificationServer::close(std::uint32_t id) {
  {
    std::lock_guard lock(mutex_);
    closed_.push_back(id);
  }
  g_dbus_connection_emit_signal(service_->bus(), nullptr, kPath, kName, "NotificationClosed",
                                g_variant_new("(uu)", id, 3u), nullptr);
}

void NotificationServer::choose(std::uint32_t id, const std::string& token) {
  // The id and token are captured by value, so the callback does not depend on the caller's
  // arguments. The token goes first so that a client already holds it when the action arrives.
  service_->invoke([bus = service_->bus(), id, token] {
    if (!token.empty()) {
      g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "ActivationToken",
                                    g_variant_new("(us)", id, token.c_str()), nullptr);
    }
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, "default"),
                                  nullptr);
  });
}

// Uses GIO's shared session connection instead of the service's, so the signals carry a different
// sender name while path, interface and arguments match those of choose. Unlike there, the token
// signal is sent even when the token is empty.
void impersonate_choice(std::uint32_t id, const std::string& token) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "ActivationToken", g_variant_new("(us)", id, token.c_str()),
                                nullptr);
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, "default"),
                                nullptr);
  // Emitting only queues a message; the flush gets both out before the function returns.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace halvo::testing
