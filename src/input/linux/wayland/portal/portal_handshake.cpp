// The session's handshake with the portal, step by step, on the session's thread.

#include <string>

#include "input/linux/wayland/atomic_write.h"
#include "input/linux/wayland/module.h"
#include "input/linux/wayland/portal/portal_session.h"

namespace halvo::input::wayland::portal {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kKeyboardAndPointer = 1 | 2;
constexpr std::uint32_t kMonitors = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::size_t kMaxToken = 4096;
constexpr int kCallTimeoutMs = 10000;

// No value means that the interface could not be read, which select() takes as the portal not
// offering it. The call blocks its thread for up to ten seconds.
std::optional<std::uint32_t> interface_version(GDBusConnection* bus, const char* interface) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> version;
  // The property arrives in a variant that could hold any type, so it is checked before it is read
  // as a number.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

std::vector<Stream> read_streams(GVariant* results) {
  std::vector<Stream> streams;
  // A missing list, or one of another type, comes back as null and gives no streams.
  GVariant* list = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  if (list == nullptr) return streams;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  std::uint32_t node = 0;
  GVariant* properties = nullptr;
  // The '@' format hands out a new reference to the properties on each pass, hence the unref at
  // the end of the loop body.
  while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
    gint32 x = 0, y = 0, width = 0, height = 0;
    // A stream without a position or a usable size is left out, since no pointer position could be
    // matched to it. One at (1920, 0) sized 1920 by 1080 becomes the area that starts at x = 1920.
    if (g_variant_lookup(properties, "position", "(ii)", &x, &y) &&
        g_variant_lookup(properties, "size", "(ii)", &width, &height) && width > 0 && height > 0) {
      streams.push_back(Stream{node, Rect{Point{double(x), double(y)}, double(width), double(height)}});
    }
    g_variant_unref(properties);
  }
  g_variant_unref(list);
  return streams;
}

// The options of a request: its handle token, then `more`.
GVariant* request_options(const std::string& token, const std::vector<std::pair<const char*, GVariant*>>& more) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The builder takes over the floating values, so a `more` list serves for one request only. The
  // finished dictionary is floating as well and is consumed by the g_variant_new() around it.
  for (const auto& [key, value] : more) g_variant_builder_add(&options, "{sv}", key, value);
  return g_variant_builder_end(&options);
}

}  // namespace

// Returns an empty string on success and otherwise the reason to show. The order matters:
// select_devices() reads `version_`, and both selections need the `handle_` that create_session()
// stores.
std::string PortalSession::select() {
  const auto version = interface_version(bus_, kRemoteDesktop);
  if (!version) return "no desktop portal offers remote desktop (install xdg-desktop-portal and its desktop's backend)";
  version_ = *version;
  screencast_ = interface_version(bus_, kScreenCast).has_value();
  if (!create_session()) return "the desktop portal did not create a remote desktop session";
  if (!select_devices()) return "the desktop portal did not lend a keyboard and pointer";
  // Failing to get monitors does not end the handshake; it only costs absolute pointer moves.
  if (screencast_) screencast_ = select_monitors();
  if (!screencast_)
    log_event(log::Level::Warn, "the desktop portal casts no monitors: pointer moves are relative only");
  return {};
}

bool PortalSession::create_session() {
  const std::string token = next_token();
  auto created =
      request(kRemoteDesktop, "CreateSession",
              g_variant_new("(@a{sv})",
                            request_options(token, {{"session_handle_token", g_variant_new_string(token.c_str())}})),
              token, false);
  if (!created) return false;
  const gchar* handle = nullptr;
  // "&s" borrows the text from the reply, so it is copied into `handle_` before the reply is
  // released. The path is checked because later calls pass it under the "o" format, which demands
  // a valid object path.
  if (g_variant_lookup(*created, "session_handle", "&s", &handle) && g_variant_is_object_path(handle)) handle_ = handle;
  g_variant_unref(*created);
  return !handle_.empty();
}

bool PortalSession::select_devices() {
  std::vector<std::pair<const char*, GVariant*>> more{{"types", g_variant_new_uint32(kKeyboardAndPointer)}};
  // Before version 2 the interface has no options for remembering consent, so neither is sent.
  if (version_ >= 2) {
    more.emplace_back("persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    std::string saved, failure;
    // A token that is missing, unreadable, too long or not UTF-8 is left out without a message,
    // and the request goes on without it. The UTF-8 check is needed because a GVariant string must
    // be valid UTF-8.
    if (read_limited(token_file_, kMaxToken, saved, failure) && !saved.empty() &&
        g_utf8_validate(saved.c_str(), -1, nullptr)) {
      more.emplace_back("restore_token", g_variant_new_string(saved.c_str()));
    }
  }
  const std::string token = next_token();
  auto devices = request(kRemoteDesktop, "SelectDevices",
                         g_variant_new("(o@a{sv})", handle_.c_str(), request_options(token, more)), token, false);
  if (devices) g_variant_unref(*devices);
  // The reply's content is not used; that there was one is the whole answer.
  return devices.has_value();
}

// With "multiple" set, more than one monitor can be shared, and each becomes its own entry in
// read_streams().
bool PortalSession::select_monitors() {
  const std::string token = next_token();
  auto sources = request(kScreenCast, "SelectSources",
                         g_variant_new("(o@a{sv})", handle_.c_str(),
                                       request_options(token, {{"types", g_variant_new_uint32(kMonitors)},
                                                               {"multiple", g_variant_new_boolean(TRUE)}})),
                         token, false);
  if (sources) g_variant_unref(*sources);
  return sources.has_value();
}

void PortalSession::start() {
  if (version_ < 2) {
    log_event(log::Level::Warn, "the desktop portal (RemoteDesktop version " + std::to_string(version_) +
                                    ") asks the user's consent at every start: it cannot remember it");
  }
  const std::string token = next_token();
  // Start waits for the user's answer to the portal's dialog, however long that takes.
  auto started = request(kRemoteDesktop, "Start",
                         g_variant_new("(os@a{sv})", handle_.c_str(), "", request_options(token, {})), token, true);
  // `started_` stays false after a refusal or failure, so notify() keeps dropping events.
  if (!started) return;
  // Copied out of the reply, which is released further down.
  const std::string restore = [&] {
    const gchar* value = nullptr;
    return g_variant_lookup(*started, "restore_token", "&s", &value) ? std::string(value) : std::string();
  }();
  // Each start that returns a token replaces the saved one; a start without one leaves the file
  // alone. Failing to save costs only the remembered consent, so the session carries on.
  if (!restore.empty()) {
    std::string failure;
    // The token stands for the user's consent: readable by the user alone.
    if (!write_atomic(token_file_, restore, failure, 0600)) {
      log_event(log::Level::Warn, "the portal's restore token could not be saved", failure);
    }
  }
  {
    // Pairs with the lock in streams(), which may be called while this thread is still in the
    // handshake.
    std::lock_guard lock(mutex_);
    streams_ = read_streams(*started);
  }
  g_variant_unref(*started);
  // Set after the streams are stored, so that by the time events are let through the monitors'
  // areas are in place.
  started_ = true;
  log_event(log::Level::Info, "the desktop portal's remote desktop session started");
}

// Returns a copy, so callers can walk the list without holding the lock.
std::vector<Stream> PortalSession::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

bool PortalSession::notify(const char* method, GVariant* parameters) {
  if (!started_) {
    // Callers pass a freshly built, floating value. Sinking and then releasing it frees it here,
    // just as the D-Bus call below would have consumed it, so the caller never has to clean up.
    g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  // Without a callback the call goes out marked as expecting no reply: nothing waits for it.
  g_dbus_connection_call(bus_, kPortal, kPath, kRemoteDesktop, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
  // True means that the call was handed to the bus connection, not that the portal accepted the
  // event.
  return true;
}

}  // namespace halvo::input::wayland::portal
