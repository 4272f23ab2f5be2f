#include "input/linux/wayland/kwin/keymap_text.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>

namespace halvo::input::wayland::kwin {
namespace {

// xkb keycodes are evdev codes plus 8.
constexpr std::uint32_t kEvdevOffset = 8;
// X11 clients under Xwayland see only keycodes up to 255; the keymap's higher keys (a EuroSign key at
// 443, …) would type nothing there, so a character goes by a lower key and its modifiers instead.
constexpr xkb_keycode_t kLastX11Keycode = 255;

struct ContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// A key whose first level yields `sym`, as an evdev code: `preferred` when it does (keymaps also
// put modifiers on keys no keyboard has, such as <LVL3>), else the first.
std::optional<std::uint32_t> key_with(xkb_keymap* keymap, xkb_keysym_t sym, std::uint32_t preferred) {
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, preferred + kEvdevOffset, 0, 0, &syms) == 1 && syms[0] == sym) {
    return preferred;
  }
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
    if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) == 1 && syms[0] == sym) {
      return key - kEvdevOffset;
    }
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The keys that shift a level: Shift and the third-level shift, with their modifier masks.
struct LevelKeys {
  xkb_mod_mask_t shift = 0;
  xkb_mod_mask_t level3 = 0;
  std::optional<std::uint32_t> shift_key;
  std::optional<std::uint32_t> level3_key;
};

// The stroke that reaches `level` of `key` with Shift and the third-level shift alone, if any.
std::optional<Stroke> stroke_for(xkb_keymap* keymap, const LevelKeys& keys, xkb_keycode_t key, xkb_layout_index_t group,
                                 xkb_level_index_t level) {
  xkb_mod_mask_t masks[16];
  const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, key, group, level, masks, 16);
  for (std::size_t i = 0; i < count; ++i) {
    const xkb_mod_mask_t mask = masks[i];
    if ((mask & ~(keys.shift | keys.level3)) != 0) continue;
    if ((mask & keys.shift) != 0 && !keys.shift_key) continue;
    if ((mask & keys.level3) != 0 && !keys.level3_key) continue;
    Stroke stroke{key - kEvdevOffset, {}};
    if ((mask & keys.shift) != 0) stroke.modifiers.push_back(*keys.shift_key);
    if ((mask & keys.level3) != 0) stroke.modifiers.push_back(*keys.level3_key);
    return stroke;
  }
  return std::nullopt;
}

}  // namespace

KeymapText::KeymapText(const std::string& text, std::uint32_t layout) {
  std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!context || text.empty()) return;
  std::unique_ptr<xkb_keymap, KeymapFree> keymap(
      xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return;
  const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap.get(), "Mod5");
  const LevelKeys keys{1u << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT),
                       mod5 == XKB_MOD_INVALID ? 0 : 1u << mod5, key_with(keymap.get(), XKB_KEY_Shift_L, KEY_LEFTSHIFT),
                       key_with(keymap.get(), XKB_KEY_ISO_Level3_Shift, KEY_RIGHTALT)};
  const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(keymap.get()), kLastX11Keycode);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= last; ++key) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), key);
    if (layouts == 0) continue;
    const xkb_layout_index_t group = layout % layouts;
    for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap.get(), key, group); ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap.get(), key, group, level, &syms) != 1) continue;
      const char32_t c = xkb_keysym_to_utf32(syms[0]);
      if (c < 0x20 || c == 0x7F) continue;
      const auto stroke = stroke_for(keymap.get(), keys, key, group, level);
      const auto known = strokes_.find(c);
      if (stroke && (known == strokes_.end() || known->second.modifiers.size() > stroke->modifiers.size())) {
        strokes_[c] = *stroke;
      }
    }
  }
  if (!strokes_.empty()) {
    // Control characters have keys of their own whatever the layout.
    strokes_[U'\n'] = Stroke{KEY_ENTER, {}};
    strokes_[U'\r'] = Stroke{KEY_ENTER, {}};
    strokes_[U'\t'] = Stroke{KEY_TAB, {}};
  }
}

std::optional<Stroke> KeymapText::find(char32_t c) const {
  const auto found = strokes_.find(c);
  if (found == strokes_.end()) return std::nullopt;
  return found->second;
}

std::vector<TextRun> KeymapText::plan(std::u32string_view text) const {
  std::vector<TextRun> runs;
  for (const char32_t c : text) {
    const auto stroke = find(c);
    const bool paste = !stroke;
    if (runs.empty() || runs.back().paste.empty() != !paste) runs.emplace_back();
    if (paste) {
      append_utf8(runs.back().paste, c);
    } else {
      runs.back().strokes.push_back(*stroke);
    }
  }
  return runs;
}

}  // namespace halvo::input::wayland::kwin
