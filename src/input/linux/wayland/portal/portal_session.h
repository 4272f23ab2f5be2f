#pragma once
// A RemoteDesktop session of the desktop portal (org.freedesktop.portal.Desktop), with the screen
// cast of every monitor when the portal has one (absolute moves need a stream to be relative to).
//
// The handshake runs on a thread of ours with its own GLib main context, where the portal's
// Response signals arrive: CreateSession, SelectDevices (keyboard and pointer; on version 2 and
// later persisted with the saved restore token), SelectSources, then Start, which may wait for the
// user's consent as long as the user takes. Opening returns once the devices are selected; events
// before Start has answered are dropped. Notifications go out without waiting for the answer.

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/event_sink.h"

namespace halvo::input::wayland::portal {

struct Stream {
  std::uint32_t node = 0;
  Rect area;
};

class PortalSession {
 public:
  // `token_file` keeps the restore token between runs.
  static std::unique_ptr<PortalSession> open(const std::filesystem::path& token_file, std::string& missing);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  std::uint32_t version() const { return version_; }
  bool started() const { return started_; }
  // The portal closed the session (the user stopped the remote control, or the portal ended it):
  // nothing more goes out through it.
  bool closed() const { return closed_; }
  std::vector<Stream> streams() const;
  const std::string& handle() const { return handle_; }
  // Sends a RemoteDesktop Notify* call (`parameters`, a floating tuple starting with handle()).
  // Dropped (false) before Start has answered.
  bool notify(const char* method, GVariant* parameters);

 private:
  explicit PortalSession(std::filesystem::path token_file) : token_file_(std::move(token_file)) {}
  void run(std::promise<std::string> selected);
  std::string select();
  bool create_session();
  bool select_devices();
  bool select_monitors();
  void start();
  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self);
  std::optional<GVariant*> request(const char* interface, const char* method, GVariant* arguments,
                                   const std::string& token, bool wait_forever);
  std::string next_token();

  std::filesystem::path token_file_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> closed_{false};
  std::uint32_t version_ = 0;
  bool screencast_ = false;
  std::string handle_;
  int tokens_ = 0;

  mutable std::mutex mutex_;
  std::vector<Stream> streams_;
};

}  // namespace halvo::input::wayland::portal
