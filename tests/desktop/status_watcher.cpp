/*
 * Answers the bus for a tray host: method calls and property reads arrive at two C callbacks,
 * which get the StatusWatcher as user data. A registration becomes an Item, is stored through
 * add() and is then announced by a signal. Tests read the list through items() from their own
 * thread while the callbacks use it on the watcher's, so each access to items_ holds mutex_.
 */
#include "desktop/status_watcher.h"

#include <gio/gio.h>

namespace halvo::testing {
namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

constexpr const char* kXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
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
    // "&s" borrows the text from `parameters`: it must not be freed, and the Item keeps its own
    // copy.
    g_variant_get(parameters, "(&s)", &service);
    // An item may give its object path only (the indicator library does): then it lives at the sender.
    StatusWatcher::Item item = service[0] == '/' ? StatusWatcher::Item{sender, sender, service}
                                                 : StatusWatcher::Item{sender, service, "/StatusNotifierItem"};
    // Joined before the item is moved away on the next line.
    const std::string announced = item.service + item.path;
    static_cast<StatusWatcher*>(self)->add(std::move(item));
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", announced.c_str()), nullptr);
  }
  // Reached for host registration too, which records nothing: a call left without a reply would
  // keep its sender waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                      void* self) {
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left here. The pointers lead into `items`, which must
  // live until the variant has copied the strings.
  std::vector<const char*> names;
  const auto items = static_cast<StatusWatcher*>(self)->item_names();
  for (const auto& name : items) names.push_back(name.c_str());
  return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
}

}  // namespace

StatusWatcher::StatusWatcher() {
  // Static because the service keeps using the table after the constructor returns.
  static const GDBusInterfaceVTable kVtable{on_call, on_property, nullptr, {}};
  service_ = std::make_unique<BusService>(BusObject{kName, kPath, kXml, &kVtable, this});
}

// Returns a copy, so a caller can go through it while more items register.
std::vector<StatusWatcher::Item> StatusWatcher::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

// Repeats are not looked for: an item that registers twice is listed twice.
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
