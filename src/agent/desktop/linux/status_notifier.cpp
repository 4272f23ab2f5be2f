// The org.kde.StatusNotifierItem object: a fixed title and icon, a tooltip that follows the updater,
// and the dbusmenu object of dbus_menu.cpp as its menu. The icon goes by name, the symbolic one in
// an icon theme directory of ours (IconThemePath), so that the host picks the size and recolours it
// for its panel; hosts that take pixels only get the picture made for the panel's colour. The item owns a bus name of the form hosts
// expect (org.kde.StatusNotifierItem-PID-N) and gives that name to the watcher.

#include "agent/desktop/linux/status_notifier.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent/desktop/desktop_files.h"
#include "agent/desktop/linux/dbus_menu.h"
#include "agent/desktop/tray.h"
#include "core/files.h"
#include "core/log.h"

namespace halvo::desktop::sni {
namespace {

constexpr std::string_view kTarget = "halvo::desktop";
// The watcher's bus name is also its interface name, so this one constant fills both places in the
// registration call.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
// Registration sends only the bus name, so the object has to sit at the path where hosts look by
// convention.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";

// GDBus checks incoming calls and property reads against this description before on_call or
// on_property sees them. A property added here also needs a branch in on_property unless an empty
// string is a valid value for its type.
constexpr const char* kXml = R"xml(<node><interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
<property name="WindowId" type="i" access="read"/><property name="IconThemePath" type="s" access="read"/>
<property name="IconName" type="s" access="read"/><property name="IconPixmap" type="a(iiay)" access="read"/>
<property name="OverlayIconName" type="s" access="read"/><property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionIconName" type="s" access="read"/><property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionMovieName" type="s" access="read"/><property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
<property name="ItemIsMenu" type="b" access="read"/><property name="Menu" type="o" access="read"/>
<method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
<signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewAttentionIcon"/><signal name="NewOverlayIcon"/>
<signal name="NewToolTip"/><signal name="NewStatus"><arg type="s"/></signal>
</interface></node>)xml";

// Parsed on the first call and kept for the life of the process. The returned pointer is borrowed
// from the node, so callers must not free it. No parse error is reported, so the XML has to stay
// well-formed with this interface first.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return node->interfaces[0];
}

// Takes ownership of the error: its message is copied into the result before it is freed, so
// callers must not touch it afterwards. A null error gives "?" as the reason.
core::Error bus_error(std::string_view what, GError* error) {
  core::Error failed(core::ErrorKind::Other, std::string(what) + ": " + (error != nullptr ? error->message : "?"));
  if (error != nullptr) g_error_free(error);
  return failed;
}

// The caller owns the returned reference and must drop it; null means there is no session bus.
GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// The icons a host may look up by name, laid out as an icon theme under the user's runtime directory.
core::Result<std::filesystem::path> write_icon_theme() {
  const std::filesystem::path root = std::filesystem::path(g_get_user_runtime_dir()) / "halvo" / "icons";
  for (const IconFile& icon : icon_files()) {
    if (icon.size != 0) continue;  // the SVGs serve every size
    const std::filesystem::path file = root / icon.path;
    // An icon's path may carry theme subdirectories, so the parent is created for each file. The
    // first failure ends the whole write and leaves the files already written in place.
    if (auto made = core::create_dirs(file.parent_path()); !made) return core::fail(std::move(made.error()));
    auto written =
        core::write_atomic(file, std::string_view(reinterpret_cast<const char*>(icon.bytes.data()), icon.bytes.size()));
    if (!written) return core::fail(std::move(written.error()));
  }
  // The theme's root, not an icon's own directory: publish() stores it and hosts read it as
  // IconThemePath.
  return root;
}

// An empty array has no child to infer its type from, so the element type is spelled out.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* tray_pixmaps(bool dark_panel) {
  const auto argb = tray_argb(dark_panel);
  // Copies the bytes, so the variant does not depend on argb after this function returns. The
  // element size is 1, which makes the count a number of bytes, not of pixels.
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  // The "@ay" takes over the floating reference of pixels, as the array below does with pixmap;
  // neither needs an unref here.
  GVariant* pixmap = g_variant_new("(ii@ay)", kTrayPixels, kTrayPixels, pixels);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// GDBus holds a raw pointer to this object from publish() on, so it must stay at one address and
// the destructor has to end the object registration and the name watch. Clicks and menu texts pass
// straight through to menu_; only the tooltip text is kept here.
class NotifierItem final : public StatusItem {
 public:
  explicit NotifierItem(const MenuTexts& texts) : menu_(texts) {}
  ~NotifierItem() override;

  // Has to succeed before the item is used: set_tooltip emits on bus_, which is null until then.
  core::Result<void> publish();

  std::vector<std::string> take_clicks() override { return menu_.take_clicks(); }
  void set_text(const std::string& id, const std::string& text) override { menu_.set_text(id, text); }
  void show_update(const std::string& text) override { menu_.show_update(text); }
  void remove_update() override { menu_.remove_update(); }
  void set_tooltip(const std::string& text) override;

 private:
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                               void* self);
  // Every method declared in kXml lands here. None has an out argument, so a null value is a
  // complete reply, and the caller is not left waiting for a timeout.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                      GDBusMethodInvocation* invocation, void*) {
    // The menu is the item's only action (ItemIsMenu); hosts show it themselves.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static void on_watcher(GDBusConnection*, const char*, const char* owner, void* self);
  static void on_registered(GObject* bus, GAsyncResult* result, void* cancellable);
  core::Result<void> own_name();
  void emit(const char* signal);

  DbusMenu menu_;
  GDBusConnection* bus_ = nullptr;
  // Covers registration calls still in flight when the item is destroyed.
  GCancellable* cancellable_ = g_cancellable_new();
  // Empty until the bus has granted the name; the destructor releases nothing in that case.
  std::string name_;
  std::string theme_path_;
  // Read once in publish(), so the pixel icon keeps that colour for the item's life.
  bool dark_panel_ = false;
  // Served both as the Title property and as the title part of ToolTip.
  std::string tooltip_ = "Halvo";
  unsigned registration_ = 0;
  unsigned watch_ = 0;
};

// Also runs after a publish() that stopped halfway, so each step is undone only if its member
// shows that it happened. The cancelled call's callback may still run later from the main loop,
// which is why on_registered never touches the item.
NotifierItem::~NotifierItem() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  if (bus_ == nullptr) return;
  if (!name_.empty()) {
    // The watcher drops the item as soon as its name is gone.
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  }
  g_object_unref(bus_);
}

// The order matters: theme path, panel colour, menu and item object are all in place before the
// watcher hears of the item, since a host may read the properties as soon as it does. On failure
// the finished steps stay as they are and the destructor undoes them.
core::Result<void> NotifierItem::publish() {
  auto theme = write_icon_theme();
  if (!theme) return core::fail(std::move(theme.error()));
  theme_path_ = theme->string();
  dark_panel_ = tray::dark_panel();
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) return core::fail(bus_error("oturum veri yoluna bağlanılamadı", error));
  if (auto published = menu_.publish(bus_, kMenuPath); !published) return published;
  // The null entry is the property setter: kXml declares every property as read-only.
  static const GDBusInterfaceVTable kVtable{on_call, on_property, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, kItemPath, interface_info(), &kVtable, this, nullptr, &error);
  if (registration_ == 0) return core::fail(bus_error("sistem tepsisi simgesi yayımlanamadı", error));
  // The name must be held before the watch starts, because on_watcher sends name_ to the watcher.
  if (auto owned = own_name(); !owned) return owned;
  // Called at once from the main loop when the watcher is there, and again for each new owner.
  watch_ =
      g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr, this, nullptr);
  return {};
}

// Process 4321 asks for "org.kde.StatusNotifierItem-4321-1". If another connection holds that
// name, the bus answers 3 and this fails. The call blocks until the bus replies.
core::Result<void> NotifierItem::own_name() {
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GError* error = nullptr;
  // DBUS_NAME_FLAG_DO_NOT_QUEUE: a name that is taken is an error now, not a wait.
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) return core::fail(bus_error("sistem tepsisi adı alınamadı", error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // 1: now the primary owner; 4: already its owner.
  if (answer != 1 && answer != 4) return core::fail(core::ErrorKind::Other, "sistem tepsisi adı alınamadı: " + name);
  // Stored only after the grant, so the destructor never asks to release a name that was refused.
  name_ = name;
  return {};
}

void NotifierItem::on_watcher(GDBusConnection* bus, const char*, const char* owner, void* self) {
  auto* item = static_cast<NotifierItem*>(self);
  log::debug(kTarget, "sistem tepsisi simgesi kaydediliyor", {{"watcher", owner}});
  // Sent asynchronously, so a slow watcher does not hold up the main loop; the outcome goes to
  // on_registered.
  g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", item->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         item->cancellable_, on_registered, item->cancellable_);
}

// The last parameter is left unnamed on purpose: by the time a cancelled call reports back, the
// item may already be destroyed, so only the result is used.
void NotifierItem::on_registered(GObject* bus, GAsyncResult* result, void*) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  // Cancelled: the item is gone. Otherwise the host refused it; the item stays published for the next one.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    log::warn(kTarget, "sistem tepsisi simgesi kaydedilemedi", {{"error", error->message}});
  }
  g_error_free(error);
}

// Branch order counts: IconPixmap must be matched before the "Pixmap" suffix test, which would
// answer it with an empty array. Each property that is not a string has to return above the final
// fallback, whose type is "s".
GVariant* NotifierItem::on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError**, void* self) {
  const auto* item = static_cast<NotifierItem*>(self);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("halvo");
  if (name == "Title") return g_variant_new_string(item->tooltip_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // The string is built to get a terminating null, which a string view does not promise.
  if (name == "IconName") return g_variant_new_string(std::string(kTrayIconName).c_str());
  if (name == "IconThemePath") return g_variant_new_string(item->theme_path_.c_str());
  if (name == "IconPixmap") return tray_pixmaps(item->dark_panel_);
  // The fields are icon name, pixmaps, title and description; the text goes in as the title and
  // the other three stay empty.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item->tooltip_.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // Reached by the overlay and attention pixmaps, which are declared but have no picture.
  if (g_str_has_suffix(property, "Pixmap")) return no_pixmaps();
  return g_variant_new_string("");  // the overlay and attention names: none
}

// An unchanged text sends no signals. The new text is stored before they go out, because hosts
// answer them by reading the properties again through on_property.
void NotifierItem::set_tooltip(const std::string& text) {
  if (text == tooltip_) return;
  tooltip_ = text;
  // Hosts that show no tooltip show the title, as the indicator library's item does.
  emit("NewTitle");
  emit("NewToolTip");
}

// The null destination broadcasts to every listener. No arguments are attached, which fits
// NewTitle and NewToolTip but would not fit NewStatus, declared with a string.
void NotifierItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kInterface, signal, nullptr, nullptr);
}

}  // namespace

// Blocks for one round trip to the bus. Any failure counts as no watcher, and loop_toolkit then
// turns to the toolkit module. The question is only whether the name has an owner, so asking does
// not start a watcher.
bool watcher_present() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // The reply holds its own data, so the connection reference can go before it is read.
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The item lives on the heap, so the pointer given to GDBus in publish() stays valid while
// ownership moves to the caller. If publishing fails, the item is destroyed here and whatever was
// published is withdrawn.
core::Result<std::unique_ptr<StatusItem>> status_item(const MenuTexts& texts) {
  auto item = std::make_unique<NotifierItem>(texts);
  if (auto published = item->publish(); !published) {
    return core::fail(std::move(published.error()).wrap("sistem tepsisi simgesi oluşturulamadı"));
  }
  return item;
}

}  // namespace halvo::desktop::sni
