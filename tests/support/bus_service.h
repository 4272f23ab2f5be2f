#pragma once
// A D-Bus service of a test's own, as a desktop runs one: a well-known name on the session bus with one
// object, served on a thread and a private bus connection of its own, so that it answers whatever the
// test's thread is doing. The fakes of the notification server and the tray host are made of it.

#include <functional>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;

namespace halvo::testing {

struct BusObject {
  const char* name;                    // the well-known bus name to own
  const char* path;                    // the object's path
  const char* xml;                     // introspection data of one interface
  const GDBusInterfaceVTable* vtable;  // the calls, properties, ... with `user_data` as their last argument
  void* user_data;
};

class BusService {
 public:
  // Owns the name before returning; see `running`.
  explicit BusService(const BusObject& object);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  // The service's own connection; emitting a signal on it from another thread is safe.
  GDBusConnection* bus() const { return bus_; }
  // Runs `work` on the service's thread.
  void invoke(std::function<void()> work);

 private:
  void serve(const BusObject& object);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool running_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace halvo::testing
