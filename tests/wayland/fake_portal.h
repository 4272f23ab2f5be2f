#pragma once
// A stand-in for xdg-desktop-portal on a private session bus: it owns org.freedesktop.portal.Desktop,
// offers RemoteDesktop and ScreenCast at the version a test chooses, answers every request at once
// through its Request object's Response signal, and records each call with its parameters (GVariant
// text). No portal backend runs headless here, so the portal backend is tested against this.

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvo::testing {

struct PortalCall {
  std::string method;
  std::string parameters;
};

class FakePortal {
 public:
  // `bus_address` is the private bus; `start_results` the Start response's results (GVariant text
  // of an a{sv}); `start_response` 0 (granted) or 1 (declined).
  FakePortal(const std::string& bus_address, std::uint32_t version, std::string start_results,
             std::uint32_t start_response = 0);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool ready() const { return owned_; }
  std::vector<PortalCall> calls() const;
  // Closes the newest session as the portal does when the user stops it (its Closed signal).
  void close_session();
  // The parameters of the calls of `method`, in order.
  std::vector<std::string> calls_of(const std::string& method) const;

 private:
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer data);
  void answer(GDBusMethodInvocation* invocation, const gchar* sender, GVariant* options, std::uint32_t response,
              GVariant* results);

  std::uint32_t version_;
  std::string start_results_;
  std::uint32_t start_response_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<PortalCall> calls_;
  int sessions_ = 0;
};

}  // namespace halvo::testing
