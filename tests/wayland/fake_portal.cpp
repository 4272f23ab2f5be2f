/*
 * Answers RemoteDesktop and ScreenCast calls over D-Bus from a thread of its own, which runs a
 * private GLib main loop. The constructor returns once that thread has taken the bus name or
 * failed to, so ready() is settled from then on. A call is logged with its parameters, then gets
 * either a request path and a Response signal or an empty reply. The test's thread reads the log
 * and the session count while the loop thread writes them, so both stay behind one mutex.
 */
#include "wayland/fake_portal.h"

#include <future>

namespace halvo::testing {
namespace {

// Order matters: the first two interfaces are registered on the desktop object and the third on
// each session path, picked by index. GDBus rejects calls that do not match these signatures, so
// on_call takes arguments by position.
constexpr const char* kXml = R"xml(<node>
<interface name="org.freedesktop.portal.RemoteDesktop">
<method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
<method name="NotifyPointerMotionAbsolute"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
<method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
<method name="NotifyPointerAxis"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
<method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="i" direction="in"/></method>
<method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
<method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
<property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.ScreenCast">
<method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.Session">
<method name="Close"/>
</interface>
</node>)xml";

GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return node;
}

}  // namespace

FakePortal::FakePortal(const std::string& bus_address, std::uint32_t version, std::string start_results,
                       std::uint32_t start_response)
    : version_(version), start_results_(std::move(start_results)), start_response_(start_response) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<bool> up;
  auto answer = up.get_future();
  thread_ = std::thread([this, &bus_address, &up] {
    // GDBus delivers method calls to the context that is the thread's default when an object is
    // registered. Without this they would go to the global context, which this loop does not run.
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(bus_address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    bool ok = bus_ != nullptr;
    static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
    for (int i = 0; ok && i < 2; ++i) {
      ok = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node_info()->interfaces[i],
                                             &vtable, this, nullptr, nullptr) != 0;
    }
    if (ok) {
      // Asked for after the objects are in place, so a client that finds the name also finds the
      // interfaces.
      GVariant* reply =
          g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      std::uint32_t result = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      // 1 means this connection became the name's primary owner. A failed call leaves result at 0
      // and counts as not owned.
      ok = result == 1;
    }
    owned_ = ok;
    up.set_value(ok);
    // Runs after a failure too, so the destructor can stop the thread the same way.
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  answer.wait();
}

FakePortal::~FakePortal() {
  // Queued on the context, because the constructor may return before g_main_loop_run has begun. A
  // direct quit at that moment would be lost and the join would never end.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // The loop thread uses the connection, loop and context until it ends, so they are released
  // after it.
  thread_.join();
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::vector<PortalCall> FakePortal::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakePortal::calls_of(const std::string& method) const {
  std::vector<std::string> out;
  for (const PortalCall& call : calls()) {
    if (call.method == method) out.push_back(call.parameters);
  }
  return out;
}

GVariant* FakePortal::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer data) {
  return std::string(name) == "version" ? g_variant_new_uint32(static_cast<FakePortal*>(data)->version_) : nullptr;
}

// Plays one portal request to its end. The path is built from the caller's bus name and token:
// sender :1.42 with token t7 gives /org/freedesktop/portal/desktop/request/1_42/t7. The signal
// follows the reply at once, so a client that subscribes only after the reply may miss it.
// Releases the reference to options it is given.
void FakePortal::answer(GDBusMethodInvocation* invocation, const gchar* sender, GVariant* options,
                        std::uint32_t response, GVariant* results) {
  const gchar* token = "none";
  g_variant_lookup(options, "handle_token", "&s", &token);
  std::string name = sender + 1;
  for (char& c : name) c = c == '.' ? '_' : c;
  const std::string request = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  g_dbus_connection_emit_signal(bus_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", response, results), nullptr);
  g_variant_unref(options);
}

// Sessions are numbered from 1, so after two CreateSession calls this closes s2. The flush writes
// the signal out before returning.
void FakePortal::close_session() {
  int newest = 0;
  {
    std::lock_guard lock(mutex_);
    newest = sessions_;
  }
  const std::string session = "/org/freedesktop/portal/desktop/session/s" + std::to_string(newest);
  g_dbus_connection_emit_signal(bus_, nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Serves the desktop object and the session objects alike, choosing by method name alone. The call
// is logged before it is answered, so a client that has its reply can already find it in calls().
void FakePortal::on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakePortal*>(data);
  gchar* text = g_variant_print(parameters, FALSE);
  {
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(PortalCall{method, text});
  }
  g_free(text);
  const std::string call = method;
  // A floating reference, which the Response signal consumes. Branches that do not send it must
  // sink and drop it, or it leaks.
  GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  if (call == "CreateSession") {
    int number = 0;
    {
      std::lock_guard lock(self->mutex_);
      number = ++self->sessions_;
    }
    const std::string session = "/org/freedesktop/portal/desktop/session/s" + std::to_string(number);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // Registered before the reply goes out, so the client can call Close as soon as it knows the
    // path.
    g_dbus_connection_register_object(self->bus_, session.c_str(), node_info()->interfaces[2], &vtable, self, nullptr,
                                      nullptr);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    g_variant_unref(g_variant_ref_sink(empty));
    self->answer(invocation, sender, g_variant_get_child_value(parameters, 0), 0, g_variant_builder_end(&results));
  } else if (call == "SelectDevices" || call == "SelectSources") {
    // The options are the second argument here, the first in CreateSession and the third in Start.
    self->answer(invocation, sender, g_variant_get_child_value(parameters, 1), 0, empty);
  } else if (call == "Start") {
    g_variant_unref(g_variant_ref_sink(empty));
    GVariant* results =
        g_variant_parse(G_VARIANT_TYPE_VARDICT, self->start_results_.c_str(), nullptr, nullptr, nullptr);
    self->answer(invocation, sender, g_variant_get_child_value(parameters, 2), self->start_response_, results);
  } else {
    // The Notify methods and Close return no values, so they get an empty reply and no Response
    // signal.
    g_variant_unref(g_variant_ref_sink(empty));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  (void)path;
}

}  // namespace halvo::testing
