/*
 * Serves one D-Bus object from a dedicated thread with its own GLib main context, loop and bus
 * connection. The constructor blocks until that thread has registered the object and asked for the
 * name, so the outcome is settled when it returns. The destructor quits the loop, joins the thread
 * and then frees the loop and context, which the thread uses to its end.
 */
#include "support/bus_service.h"

#include <gio/gio.h>

#include <future>
#include <memory>

namespace halvo::testing {
namespace {

// A private connection to the session bus, so that the object answers on the service's context.
GDBusConnection* connect(std::string& error) {
  GError* failure = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  // Without an address the connection is not attempted, so failure is set by at most one of the
  // two calls.
  GDBusConnection* bus =
      address == nullptr ? nullptr
                         : g_dbus_connection_new_for_address_sync(address,
                                                                  static_cast<GDBusConnectionFlags>(
                                                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                  nullptr, nullptr, &failure);
  g_free(address);
  if (bus == nullptr) {
    error = failure != nullptr ? failure->message : "no session bus";
    g_clear_error(&failure);
  }
  return bus;
}

bool take_name(GDBusConnection* bus, const char* name, std::string& error) {
  GError* failure = nullptr;
  // In the D-Bus protocol flag 4 means not to queue for an owned name, and reply 1 means this
  // connection now owns it. A name held elsewhere yields reply 3, so error reads "<name> is taken"
  // and the result is false.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
  if (reply == nullptr) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1) error = std::string(name) + " is taken";
  return answer == 1;
}

}  // namespace

BusService::BusService(const BusObject& object) {
  std::promise<void> ready;
  auto started = ready.get_future();
  // The struct is copied but its pointers are not followed, so user_data must stay valid as long
  // as the service answers calls.
  thread_ = std::thread([this, &ready, object] {
    context_ = g_main_context_new();
    // GDBus delivers an object's calls to the context that was the thread default at registration,
    // so this push must come first.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = connect(error_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.xml, nullptr);
    const unsigned id = bus_ == nullptr
                            ? 0
                            : g_dbus_connection_register_object(bus_, object.path, node->interfaces[0], object.vtable,
                                                                object.user_data, nullptr, nullptr);
    // The object is registered before the name is requested, so a client that sees the name appear
    // can call it at once. Id 0 means no registration, and then no name is requested.
    running_ = id != 0 && take_name(bus_, object.name, error_);
    ready.set_value();
    // A service that failed to start skips the loop and goes straight to the cleanup.
    if (running_) g_main_loop_run(loop_);
    if (id != 0) g_dbus_connection_unregister_object(bus_, id);
    g_dbus_node_info_unref(node);
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

BusService::~BusService() {
  // Run on the service's own context, so that a loop not yet running still sees it once it runs.
  if (running_) {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Called from another thread, this queues the work and returns without waiting for it. The
// function is moved to the heap to outlive this call, and the callback frees it after its single
// run.
void BusService::invoke(std::function<void()> work) {
  g_main_context_invoke(
      context_,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
        (*run)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

}  // namespace halvo::testing
