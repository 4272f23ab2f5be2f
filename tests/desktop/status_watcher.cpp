#include "desktop/status_watcher.h"

#include <gio/gio.h>

#include <future>

namespace halvo::testing {
namespace {

constexpr const char* NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* PATH = "/StatusNotifierWatcher";

constexpr const char* XML = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>)xml";

void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, void* self) {
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may give its object path only (the indicator library does): then it lives at the sender.
    StatusWatcher::Item item = service[0] == '/' ? StatusWatcher::Item{sender, sender, service}
                                                 : StatusWatcher::Item{sender, service, "/StatusNotifierItem"};
    const std::string announced = item.service + item.path;
    static_cast<StatusWatcher*>(self)->add(std::move(item));
    g_dbus_connection_emit_signal(bus, nullptr, PATH, NAME, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", announced.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                      void* self) {
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  std::vector<const char*> names;
  const auto items = static_cast<StatusWatcher*>(self)->item_names();
  for (const auto& name : items) names.push_back(name.c_str());
  return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
}

// A private connection to the session bus, so that the objects answer on this thread's context.
GDBusConnection* connect(std::string& error) {
  GError* failure = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  GDBusConnection* bus = address == nullptr ? nullptr
      : g_dbus_connection_new_for_address_sync(address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure);
  g_free(address);
  if (bus == nullptr) {
    error = failure != nullptr ? failure->message : "no session bus";
    g_clear_error(&failure);
  }
  return bus;
}

bool take_name(GDBusConnection* bus, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", NAME, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
  if (reply == nullptr) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1) error = "the watcher's name is taken";
  return answer == 1;
}

}  // namespace

StatusWatcher::StatusWatcher() {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = connect(error_);
    static const GDBusInterfaceVTable VTABLE{on_call, on_property, nullptr, {}};
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
    const unsigned id = bus == nullptr ? 0
        : g_dbus_connection_register_object(bus, PATH, node->interfaces[0], &VTABLE, this, nullptr, nullptr);
    running_ = id != 0 && take_name(bus, error_);
    ready.set_value();
    if (running_) g_main_loop_run(loop_);
    if (id != 0) g_dbus_connection_unregister_object(bus, id);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

StatusWatcher::~StatusWatcher() {
  // Run on the watcher's own context, so that a loop not yet running still sees it once it runs.
  if (running_) {
    g_main_context_invoke(context_, [](gpointer loop) {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
  }
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::vector<StatusWatcher::Item> StatusWatcher::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void StatusWatcher::add(Item item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
}

std::vector<std::string> StatusWatcher::item_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& item : items_) names.push_back(item.service + item.path);
  return names;
}

}  // namespace halvo::testing
