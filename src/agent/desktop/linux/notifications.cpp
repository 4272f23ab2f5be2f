// Each pairing notice is one Notify call with a default action, closed with CloseNotification when its
// request ends. Notify answers with the notice's id later; a notice withdrawn before the id arrives is
// closed as soon as it does. The body carries the phone's name, which is outside input: where the
// server reads markup in bodies, it is escaped. Only the server's own signals count: any program on
// the session bus may send signals under its interface.

#include "agent/desktop/linux/notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <optional>

#include "agent/desktop/desktop_files.h"
#include "core/log.h"

namespace halvo::desktop::notifications {
namespace {

constexpr std::string_view kTarget = "halvo::desktop";
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallLimitMs = 2000;
constexpr guint8 kCritical = 2;  // stays until closed, as the request does
// An xdg-activation token or a startup notification id is a short printable word; anything else is
// not passed on to the toolkit.
constexpr std::size_t kTokenLimit = 512;

bool plausible_token(std::string_view token) {
  if (token.empty() || token.size() > kTokenLimit) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

class Notices final : public PairingNotices {
 public:
  explicit Notices(Activated activated) : activated_(std::move(activated)) {}
  ~Notices() override;

  bool connect();
  void show(std::uint64_t request, const std::string& title, const std::string& body) override;
  void withdraw(std::uint64_t request) override;

 private:
  struct Sent {
    Notices* owner;
    std::uint64_t request;
  };
  bool markup();
  void close(std::uint32_t id);
  static void on_sent(GObject* bus, GAsyncResult* result, void* data);
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* member,
                        GVariant* parameters, void* self);
  void on_chosen(std::uint32_t id, std::string_view action);

  Activated activated_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = g_cancellable_new();
  unsigned subscription_ = 0;
  std::optional<bool> markup_;
  std::map<std::uint64_t, std::uint32_t> shown_;                // request -> notice id, once the server answered
  std::map<std::uint64_t, bool> waiting_;                       // request -> withdrawn while Notify had no answer yet
  std::optional<std::pair<std::uint32_t, std::string>> token_;  // notice id -> the token sent just before its action
};

Notices::~Notices() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_ == nullptr) return;
  for (const auto& [request, id] : shown_) close(id);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

bool Notices::connect() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return false;
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kName, kName, nullptr, kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  return true;
}

// Asked once, at the first notice; a server that does not answer gets plain text.
bool Notices::markup() {
  if (markup_) return *markup_;
  markup_ = false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const char* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) {
    if (g_str_equal(cap, "body-markup")) markup_ = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return *markup_;
}

void Notices::show(std::uint64_t request, const std::string& title, const std::string& body) {
  if (bus_ == nullptr) return;
  gchar* text = markup() ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
  const std::string app_id(kAppId);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", title.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCritical));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("device"));
  waiting_[request] = false;
  g_dbus_connection_call(bus_, kName, kPath, kName, "Notify",
                         g_variant_new("(susss@as@a{sv}i)", "Halvo", 0u, app_id.c_str(), title.c_str(), text,
                                       g_variant_builder_end(&actions), g_variant_builder_end(&hints), 0),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancellable_, on_sent,
                         new Sent{this, request});
  g_free(text);
}

void Notices::on_sent(GObject* bus, GAsyncResult* result, void* data) {
  std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply == nullptr) {
    // Cancelled: the notices are gone with their owner. Otherwise no server: the window alone asks.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      log::debug(kTarget, "masaüstü bildirimi gönderilemedi", {{"error", error->message}});
      sent->owner->waiting_.erase(sent->request);
    }
    g_error_free(error);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  Notices& owner = *sent->owner;
  const auto waiting = owner.waiting_.find(sent->request);
  const bool withdrawn = waiting == owner.waiting_.end() || waiting->second;
  if (waiting != owner.waiting_.end()) owner.waiting_.erase(waiting);
  if (withdrawn) {
    owner.close(id);
  } else {
    owner.shown_[sent->request] = id;
  }
}

void Notices::withdraw(std::uint64_t request) {
  if (const auto waiting = waiting_.find(request); waiting != waiting_.end()) waiting->second = true;
  const auto shown = shown_.find(request);
  if (shown == shown_.end()) return;
  close(shown->second);
  shown_.erase(shown);
}

void Notices::close(std::uint32_t id) {
  g_dbus_connection_call(bus_, kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr, nullptr);
}

void Notices::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* member,
                        GVariant* parameters, void* self) {
  auto& notices = *static_cast<Notices*>(self);
  guint32 id = 0;
  const char* text = "";
  if (g_str_equal(member, "ActivationToken") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (plausible_token(text)) notices.token_.emplace(id, text);
  } else if (g_str_equal(member, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    notices.on_chosen(id, text);
  } else if (g_str_equal(member, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    // Closed by the user or the server: nothing left to withdraw.
    std::erase_if(notices.shown_, [id](const auto& shown) { return shown.second == id; });
  }
}

// Chosen: the window comes forward, with the token the server sent for this notice just before.
void Notices::on_chosen(std::uint32_t id, std::string_view action) {
  std::string token;
  if (token_ && token_->first == id) token = std::move(token_->second);
  token_.reset();
  if (action != "default") return;
  for (const auto& [request, shown] : shown_) {
    if (shown == id) {
      activated_(request, std::move(token));
      return;
    }
  }
}

}  // namespace

std::unique_ptr<PairingNotices> pairing_notices(PairingNotices::Activated activated) {
  auto notices = std::make_unique<Notices>(std::move(activated));
  if (!notices->connect()) log::debug(kTarget, "oturum veri yolu yok: eşleşme bildirimi gösterilmeyecek");
  return notices;
}

}  // namespace halvo::desktop::notifications
