/*
 * Finds the keysyms to press for a move to the neighbouring workspace. workspace_shortcut() reads
 * the user's bindings from GSettings, first_binding() tries each entry of one setting, and
 * accelerator_keysyms() parses an entry into modifiers and a key. An empty vector means "not
 * usable" at each of these steps and sends the search on to the next candidate, so the caller of
 * workspace_shortcut() always gets a shortcut.
 */
#include "input/linux/wayland/mutter/workspace_keys.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

namespace halvo::input::wayland::mutter {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.wm.keybindings";

struct ModifierName {
  std::string_view name;
  std::uint32_t keysym;
};

// GTK's modifier names, in any letter case; Primary is Control on Linux.
constexpr ModifierName kModifiers[] = {
    {"super", XKB_KEY_Super_L},     {"control", XKB_KEY_Control_L}, {"ctrl", XKB_KEY_Control_L},
    {"primary", XKB_KEY_Control_L}, {"alt", XKB_KEY_Alt_L},         {"mod1", XKB_KEY_Alt_L},
    {"shift", XKB_KEY_Shift_L},     {"meta", XKB_KEY_Meta_L},       {"hyper", XKB_KEY_Hyper_L},
};

// `out` is written only on a match. The lowering is ASCII only, so the locale cannot change the
// result.
bool modifier_keysym(std::string_view name, std::uint32_t& out) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  for (const ModifierName& modifier : kModifiers) {
    if (modifier.name == lower) {
      out = modifier.keysym;
      return true;
    }
  }
  return false;
}

std::vector<std::uint32_t> first_binding(GSettings* settings, const char* key) {
  gchar** bindings = g_settings_get_strv(settings, key);
  std::vector<std::uint32_t> out;
  // Stops at the first entry that parses; a shortcut the user has disabled has no entries and
  // yields an empty result.
  for (gchar** binding = bindings; *binding != nullptr && out.empty(); ++binding) {
    out = accelerator_keysyms(*binding);
  }
  g_strfreev(bindings);
  return out;
}

}  // namespace

// For "<Super>Page_Down" the '>' is at 6, so the name is the five characters from 1, "Super";
// removing seven characters leaves "Page_Down" as the key.
std::vector<std::uint32_t> accelerator_keysyms(std::string_view accelerator) {
  std::vector<std::uint32_t> out;
  while (!accelerator.empty() && accelerator.front() == '<') {
    const auto end = accelerator.find('>');
    std::uint32_t keysym = 0;
    // One unknown or unclosed modifier rejects the whole accelerator: pressing the rest would
    // trigger a different shortcut.
    if (end == std::string_view::npos || !modifier_keysym(accelerator.substr(1, end - 1), keysym)) return {};
    out.push_back(keysym);
    accelerator.remove_prefix(end + 1);
  }
  const std::string key(accelerator);
  const xkb_keysym_t keysym = key.empty() ? XKB_KEY_NoSymbol : xkb_keysym_from_name(key.c_str(), XKB_KEYSYM_NO_FLAGS);
  // This also rejects an accelerator made of modifiers alone.
  if (keysym == XKB_KEY_NoSymbol) return {};
  out.push_back(keysym);
  return out;
}

std::vector<std::uint32_t> workspace_shortcut(int step) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // Looked up first because GSettings aborts the process when asked for a schema that is not
  // installed.
  GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  std::vector<std::uint32_t> out;
  if (schema != nullptr) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    out = first_binding(settings, step > 0 ? "switch-to-workspace-right" : "switch-to-workspace-left");
    if (out.empty()) out = first_binding(settings, step > 0 ? "switch-to-workspace-down" : "switch-to-workspace-up");
    g_object_unref(settings);
    g_settings_schema_unref(schema);
  }
  // Reached too when the schema is installed but none of its bindings could be used. A `step` of 0
  // counts as backwards, here and above.
  if (out.empty()) out = {XKB_KEY_Super_L, static_cast<std::uint32_t>(step > 0 ? XKB_KEY_Page_Down : XKB_KEY_Page_Up)};
  return out;
}

}  // namespace halvo::input::wayland::mutter
