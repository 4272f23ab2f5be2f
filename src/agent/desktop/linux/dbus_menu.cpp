/*
 * Serves the tray menu over D-Bus: GDBus hands each request to a static callback, which passes it
 * to the instance, and the answers are built from the menu model at that moment. The menu is one
 * level deep, with id 0 as the root and the model's entries below it. Clicks travel the other way,
 * stored by entry name until the event loop, woken for them, takes them. Changes go through the
 * model first and are then announced by signal, so a host that reads the menu again after a signal
 * sees the new state.
 */
#include "agent/desktop/linux/dbus_menu.h"

#include <algorithm>

#include "agent/desktop/linux/loop_tick.h"

namespace halvo::desktop::sni {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before passing them on, which is why the
// handlers unpack arguments without testing their types. Signatures here and format strings below
// have to change together.
constexpr const char* kXml = R"xml(<node><interface name="com.canonical.dbusmenu">
<method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
<arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
<method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/>
<arg type="a(ia{sv})" direction="out"/></method>
<method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
<arg type="u" direction="in"/></method>
<method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
<method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
<method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/></method>
<signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
<signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
<signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
<property name="Version" type="u" access="read"/>
<property name="TextDirection" type="s" access="read"/>
<property name="Status" type="s" access="read"/>
<property name="IconThemePath" type="as" access="read"/>
</interface></node>)xml";

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the life of the process, since the interface pointer returned below
  // belongs to this node.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return node->interfaces[0];
}

// Whether `name` is wanted by a request's list of property names (an empty list wants them all).
bool wanted(GVariant* names, const char* name) {
  if (g_variant_n_children(names) == 0) return true;
  const gchar** list = g_variant_get_strv(names, nullptr);
  bool found = false;
  for (const gchar** it = list; *it != nullptr && !found; ++it) found = g_str_equal(*it, name);
  // Only the array is freed; its strings belong to `names`.
  g_free(list);
  return found;
}

// An entry's properties (a{sv}), or the root's when `entry` is null.
GVariant* properties(const TrayMenuModel::Entry* entry, GVariant* names) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
      // An unwanted value is still floating and owned by nobody, so it is sunk and released here;
      // otherwise it would leak.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (entry == nullptr) {
    add("children-display", g_variant_new_string("submenu"));
  } else {
    add("label", g_variant_new_string(entry->label.c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&builder);
}

// Builds the (id, properties, children) triple of a layout. The floating children are taken over
// by the list, so they must not be used or released afterwards; `names` stays the caller's.
GVariant* node(int id, const TrayMenuModel::Entry* entry, GVariant* names, const std::vector<GVariant*>& children) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
  for (GVariant* child : children) g_variant_builder_add(&list, "v", child);
  return g_variant_new("(i@a{sv}av)", id, properties(entry, names), &list);
}

GVariant* empty_names() { return g_variant_new_strv(nullptr, 0); }

}  // namespace

// Unregisters first, because the registration holds `this` as its user data and a later call would
// reach a destroyed object.
DbusMenu::~DbusMenu() {
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

// Call it once per object: a second call would overwrite the reference and the registration that
// the destructor releases. On failure the registration stays 0, which makes emit drop its signals,
// while the bus reference is kept until destruction.
core::Result<void> DbusMenu::publish(GDBusConnection* bus, const char* path) {
  static const GDBusInterfaceVTable kVtable{on_call, on_property, nullptr, {}};
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  path_ = path;
  GError* error = nullptr;
  registration_ = g_dbus_connection_register_object(bus, path, interface_info(), &kVtable, this, nullptr, &error);
  if (registration_ == 0) {
    core::Error failed(core::ErrorKind::Other, std::string("tepsi menüsü yayımlanamadı: ") + error->message);
    g_error_free(error);
    return core::fail(std::move(failed));
  }
  return {};
}

void DbusMenu::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, void* self) {
  static_cast<DbusMenu*>(self)->answer(method, parameters, invocation);
}

// The answers are the same for every instance. The last return serves the one remaining property
// declared in the XML, so a property added there needs its own branch here or it would get a
// string array.
GVariant* DbusMenu::on_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                                void*) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// Each path must complete the invocation exactly once, since GDBus gives it to the handler and
// returning a value or an error uses it up. The end of the function serves AboutToShowGroup
// without testing the name, so a new method needs a branch before it.
void DbusMenu::answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (method == "GetLayout") return get_layout(parameters, invocation);
  if (method == "GetGroupProperties") return group_properties(parameters, invocation);
  if (method == "GetProperty") return property(parameters, invocation);
  if (method == "Event") {
    gint32 id = 0;
    const char* kind = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
    // Checked before event(), which uses the entry found for the id without testing it. The root
    // has id 0 and is let through.
    if (id != 0 && model_.find(id) == nullptr) {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown item");
    }
    event(id, kind);
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (method == "EventGroup") return event_group(parameters, invocation);
  if (method == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  // AboutToShowGroup: the menu is always up to date, and every number is answered.
  GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
  GVariant* errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", none, errors));
}

void DbusMenu::group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = g_variant_get_child_value(parameters, 0);
  GVariant* names = g_variant_get_child_value(parameters, 1);
  GVariantBuilder found;
  g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
  for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
    gint32 id = 0;
    g_variant_get_child(ids, i, "i", &id);
    const auto* entry = model_.find(id);
    // Ids that match nothing are left out of the reply instead of failing the whole request.
    if (entry != nullptr || id == 0) g_variant_builder_add(&found, "(i@a{sv})", id, properties(entry, names));
  }
  g_variant_unref(ids);
  g_variant_unref(names);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
}

void DbusMenu::property(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* name = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &name);
  const auto* entry = model_.find(id);
  GVariant* value = nullptr;
  if (id == 0 || entry != nullptr) {
    GVariant* all = g_variant_ref_sink(properties(entry, empty_names()));
    // The lookup takes the value out of its variant wrapper, so it has to be wrapped again for the
    // reply's "v". A null result covers both an unknown name and an unknown item.
    value = g_variant_lookup_value(all, name, nullptr);
    g_variant_unref(all);
  }
  if (value == nullptr) {
    return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                 "no such property");
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
}

void DbusMenu::event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariantIter* events = nullptr;
  g_variant_get(parameters, "(a(isvu))", &events);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  gint32 id = 0;
  const char* kind = nullptr;
  while (g_variant_iter_loop(events, "(i&svu)", &id, &kind, nullptr, nullptr)) {
    // An unknown id is collected for the reply and does not stop the rest: with events for an
    // existing entry and for an unknown 99, the first is handled and the reply lists 99.
    if (id != 0 && model_.find(id) == nullptr) {
      g_variant_builder_add(&errors, "i", id);
    } else {
      event(id, kind);
    }
  }
  g_variant_iter_free(events);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
}

void DbusMenu::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = 0;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
  const auto* entry = model_.find(parent);
  GVariant* layout = nullptr;
  if (parent == 0) {
    std::vector<GVariant*> children;
    // Depth 0 asks for the root alone. Any other depth, -1 for unlimited included, gives the same
    // result, because entries have no children of their own.
    if (depth != 0) {
      for (const auto* shown : model_.shown()) children.push_back(node(shown->id, shown, names, {}));
    }
    layout = node(0, nullptr, names, children);
  } else if (entry != nullptr) {
    layout = node(parent, entry, names, {});
  }
  g_variant_unref(names);
  if (layout == nullptr) {
    return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown item");
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", model_.revision(), layout));
}

void DbusMenu::event(int id, const char* kind) {
  // Hosts also report events such as "opened" or "hovered"; these are accepted but have no effect.
  // For a click the caller must have checked that the id exists.
  if (id == 0 || !g_str_equal(kind, "clicked")) return;
  // The name is copied, so the click stays valid even if the entry is removed before the loop
  // takes it.
  clicks_.push_back(model_.find(id)->name);
  // The loop sleeps until woken; the click is taken on the pass this wake-up brings.
  LoopTick::wake_from_any_thread();
}

void DbusMenu::set_text(const std::string& name, const std::string& text) {
  announce(model_.set_text(name, text), name);
}

// The name "update" matters only when the model reports a mere label change: announce uses it to
// find the entry. A layout change does not need it.
void DbusMenu::show_update(const std::string& text) { announce(model_.show_update(text), "update"); }

void DbusMenu::remove_update() { announce(model_.remove_update(), "update"); }

void DbusMenu::announce(TrayMenuModel::Change change, const std::string& name) {
  if (change == TrayMenuModel::Change::Layout) {
    // Parent 0 tells hosts that everything from the root down may have changed; the revision is
    // the one GetLayout returns.
    emit("LayoutUpdated", g_variant_new("(ui)", model_.revision(), 0));
    return;
  }
  if (change != TrayMenuModel::Change::Label) return;
  const auto shown = model_.shown();
  const auto it = std::find_if(shown.begin(), shown.end(), [&](const auto* entry) { return entry->name == name; });
  // An entry that is not shown has no place in a host's copy of the menu, so its new text is not
  // announced.
  if (it == shown.end()) return;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  GVariantBuilder label;
  g_variant_builder_init(&label, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&label, "{sv}", "label", g_variant_new_string((*it)->label.c_str()));
  // Adding a builder to another one ends it and takes its contents, so neither `label` nor
  // `updated` is cleared here. The empty second array of the signal means that no property was
  // removed.
  g_variant_builder_add(&updated, "(ia{sv})", (*it)->id, &label);
  emit("ItemsPropertiesUpdated",
       g_variant_new("(a(ia{sv})@a(ias))", &updated, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
}

void DbusMenu::emit(const char* signal, GVariant* parameters) {
  // Before a successful publish there is nobody to tell, but the model has already changed, so the
  // first GetLayout gives the current state. The floating parameters are released here because no
  // signal takes them over.
  if (registration_ == 0) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  // A signal that cannot be sent only leaves a host's copy of the menu stale until it reads it again.
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, signal, parameters, nullptr);
}

}  // namespace halvo::desktop::sni
