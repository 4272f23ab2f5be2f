/*
 * Works out whether the desktop prefers dark and keeps the shared settings flag in step with it.
 * The portal's answer wins; GNOME's keys are read only when the portal gives no preference, and
 * the result is light when neither decides. A change signal's own content is ignored: it only
 * triggers a fresh read, and the caller's callback runs only if the flag differs afterwards. The
 * signal handlers hold a bare pointer to the private state, so they are detached before it is
 * destroyed.
 */
#include "agent/desktop/linux/appearance_watch.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "agent/settings/settings.h"

namespace halvo::desktop {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
// A portal that does not answer this soon is treated as absent: the interface thread waits for it.
constexpr int kPortalTimeoutMs = 500;

// Unwraps variants down to the value: `ReadOne` answers (v), the older `Read` answers (v) holding a v.
std::optional<unsigned> color_scheme_of(GVariant* reply) {
  // Each round drops the outer reference only after taking the inner value, which has its own. A
  // reply of (<<uint32 1>>) takes two rounds and ends with 1; a value of any other type than
  // uint32 gives nothing.
  GVariant* value = g_variant_get_child_value(reply, 0);
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<unsigned> scheme;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(value);
  if (value != nullptr) g_variant_unref(value);
  return scheme;
}

// The portal's answer; nothing when no portal runs (none is started for us) or it has no such key.
std::optional<unsigned> read_portal(GDBusConnection* bus) {
  if (bus == nullptr) return std::nullopt;
  for (const char* method : {"ReadOne", "Read"}) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kPortalSettings, method,
                                    g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
    // An error or a timeout on ReadOne moves on to Read, so a silent portal can hold the caller
    // for two timeouts, 1000 ms. Once a reply arrives the search ends, even if it holds no usable
    // number.
    if (reply == nullptr) continue;
    const std::optional<unsigned> scheme = color_scheme_of(reply);
    g_variant_unref(reply);
    return scheme;
  }
  return std::nullopt;
}

std::string string_key(GSettings* settings, const char* key) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  // g_settings_get_string aborts the program for a key its schema lacks, and an installed schema
  // may be without one of the keys asked for, so the schema is checked first.
  const bool present = schema != nullptr && g_settings_schema_has_key(schema, key);
  if (schema != nullptr) g_settings_schema_unref(schema);
  if (!present) return {};
  gchar* value = g_settings_get_string(settings, key);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// GNOME's interface settings, when their schema is installed (g_settings_new aborts without it).
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (schema == nullptr) return nullptr;
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  // The settings object keeps its own reference to the schema, so the one from the lookup is
  // released here.
  g_settings_schema_unref(schema);
  return settings;
}

}  // namespace

std::optional<bool> portal_prefers_dark(std::optional<unsigned> color_scheme) {
  // An empty optional equals neither number, so an absent portal ends in "nothing" just as a value
  // of 0 does.
  if (color_scheme == 1u) return true;
  if (color_scheme == 2u) return false;
  return std::nullopt;
}

bool gnome_prefers_dark(std::string_view color_scheme, std::string_view gtk_theme) {
  if (color_scheme == "prefer-dark") return true;
  if (color_scheme == "prefer-light") return false;
  constexpr std::string_view kDark = "-dark";
  // Without this check the unsigned subtraction below would wrap for a short name and substr would
  // throw. For "Adwaita-Dark", 12 characters, the tail starts at 7 and is "-Dark", which matches
  // once lowered.
  if (gtk_theme.size() < kDark.size()) return false;
  const std::string_view tail = gtk_theme.substr(gtk_theme.size() - kDark.size());
  return std::equal(tail.begin(), tail.end(), kDark.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

struct AppearanceWatch::Impl {
  std::function<void()> changed;
  GDBusConnection* bus = nullptr;
  guint portal_signal = 0;
  GSettings* gnome = nullptr;
  gulong gnome_signal = 0;

  void read() {
    std::optional<bool> dark = portal_prefers_dark(read_portal(bus));
    if (!dark && gnome != nullptr) {
      dark = gnome_prefers_dark(string_key(gnome, "color-scheme"), string_key(gnome, "gtk-theme"));
    }
    settings::set_system_prefers_dark(dark.value_or(false));
  }

  // Compares the flag around the read because one switch of theme can raise several signals, from
  // the portal and from more than one GNOME key; those that leave the flag as it was do not reach
  // the callback.
  void on_change() {
    const bool before = settings::system_prefers_dark();
    read();
    if (settings::system_prefers_dark() != before && changed) changed();
  }

  static void on_portal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self) {
    static_cast<Impl*>(self)->on_change();
  }
  static void on_gnome(GSettings*, gchar*, gpointer self) { static_cast<Impl*>(self)->on_change(); }
};

AppearanceWatch::AppearanceWatch(std::function<void()> changed) : impl_(std::make_unique<Impl>()) {
  impl_->changed = std::move(changed);
  // Without a session bus's address there is no portal to ask, and GIO would start a bus of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') impl_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (impl_->bus != nullptr) {
    impl_->portal_signal = g_dbus_connection_signal_subscribe(impl_->bus, kPortal, kPortalSettings, "SettingChanged",
                                                              kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              &Impl::on_portal, impl_.get(), nullptr);
  }
  impl_->gnome = interface_settings();
  if (impl_->gnome != nullptr) {
    impl_->gnome_signal = g_signal_connect(impl_->gnome, "changed", G_CALLBACK(&Impl::on_gnome), impl_.get());
  }
  // Read last, with the handlers already connected: a change during start-up is then signalled
  // instead of missed, and GSettings reports changes only for keys read while a handler is
  // connected.
  impl_->read();
}

// The session bus connection is shared within the process and can outlive this object, so dropping
// the reference alone would leave a subscription that calls into freed state.
AppearanceWatch::~AppearanceWatch() {
  if (impl_->gnome != nullptr) {
    g_signal_handler_disconnect(impl_->gnome, impl_->gnome_signal);
    g_object_unref(impl_->gnome);
  }
  if (impl_->bus != nullptr) {
    if (impl_->portal_signal != 0) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->portal_signal);
    g_object_unref(impl_->bus);
  }
}

}  // namespace halvo::desktop
