#include "desktop/notification_server.h"

#include <gio/gio.h>

#include <future>

namespace halvo::testing {
namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

constexpr const char* XML = R"xml(<node><interface name="org.freedesktop.Notifications">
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
  if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) notice.desktop_entry = entry;
  g_variant_unref(hints);
  return notice;
}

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
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "halvo", "1", "1.2"));
  }
}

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
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", NAME, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 answer = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  if (answer != 1) error = "the notification server's name is taken";
  return answer == 1;
}

}  // namespace

NotificationServer::NotificationServer() {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = connect(error_);
    static const GDBusInterfaceVTable VTABLE{on_call, nullptr, nullptr, {}};
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
    const unsigned id = bus_ == nullptr ? 0
        : g_dbus_connection_register_object(bus_, PATH, node->interfaces[0], &VTABLE, this, nullptr, nullptr);
    running_ = id != 0 && take_name(bus_, error_);
    ready.set_value();
    if (running_) g_main_loop_run(loop_);
    if (id != 0) g_dbus_connection_unregister_object(bus_, id);
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

NotificationServer::~NotificationServer() {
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

std::vector<NotificationServer::Notice> NotificationServer::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

std::vector<std::uint32_t> NotificationServer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint32_t NotificationServer::add(Notice notice) {
  std::lock_guard lock(mutex_);
  notice.id = next_id_++;
  notices_.push_back(std::move(notice));
  return notices_.back().id;
}

void NotificationServer::close(std::uint32_t id) {
  {
    std::lock_guard lock(mutex_);
    closed_.push_back(id);
  }
  g_dbus_connection_emit_signal(bus_, nullptr, PATH, NAME, "NotificationClosed", g_variant_new("(uu)", id, 3u),
                                nullptr);
}

void NotificationServer::choose(std::uint32_t id, const std::string& token) {
  struct Choice {
    GDBusConnection* bus;
    std::uint32_t id;
    std::string token;
  };
  g_main_context_invoke(context_, [](gpointer data) {
    std::unique_ptr<Choice> choice(static_cast<Choice*>(data));
    if (!choice->token.empty()) {
      g_dbus_connection_emit_signal(choice->bus, nullptr, PATH, NAME, "ActivationToken",
                                    g_variant_new("(us)", choice->id, choice->token.c_str()), nullptr);
    }
    g_dbus_connection_emit_signal(choice->bus, nullptr, PATH, NAME, "ActionInvoked",
                                  g_variant_new("(us)", choice->id, "default"), nullptr);
    return G_SOURCE_REMOVE;
  }, new Choice{bus_, id, token});
}

void impersonate_choice(std::uint32_t id, const std::string& token) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_emit_signal(bus, nullptr, PATH, NAME, "ActivationToken", g_variant_new("(us)", id, token.c_str()),
                                nullptr);
  g_dbus_connection_emit_signal(bus, nullptr, PATH, NAME, "ActionInvoked", g_variant_new("(us)", id, "default"),
                                nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace halvo::testing
