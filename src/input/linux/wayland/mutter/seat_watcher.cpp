/*
 * Follows mutter's seat through Wayland events and answers which devices it has and which
 * characters the active layout can type. The C listeners cast `data` back to the watcher and
 * forward to its methods. Capabilities wait in `pending_caps_` until a sync reply lets synced()
 * publish them as `caps_`, while a new keymap or layout group makes rebuild_keysyms() publish a
 * fresh `keysyms_`. Those two published values are what `mutex_` guards; the other fields belong
 * to the thread that dispatches the events. open() runs the first round trips itself, then hands
 * the connection to the GLib context.
 */
#include "input/linux/wayland/mutter/seat_watcher.h"

#include <glib-unix.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>

namespace halvo::input::wayland::mutter {
namespace {

// A compiled keymap is some tens of kilobytes; a larger one is not a keymap.
constexpr std::uint32_t kMaxKeymapBytes = 1u << 20;

SeatWatcher* self(void* data) { return static_cast<SeatWatcher*>(data); }

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    self(data)->keymap(fd, size);
  }
  // The descriptor is ours with each keymap event, whatever its format, so it is closed here and
  // not in keymap(), which has several early returns.
  close(fd);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
// Only the layout index matters here: the keysym set covers every shift level, so the modifier
// masks would change nothing.
void on_modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t group) {
  self(data)->group(group);
}
void on_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
constexpr wl_keyboard_listener kKeyboard{on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat};

void on_synced(void* data, wl_callback*, std::uint32_t) { self(data)->synced(); }
constexpr wl_callback_listener kSynced{on_synced};

void on_caps(void* data, wl_seat*, std::uint32_t caps) { self(data)->seat_capabilities(caps); }
void on_seat_name(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener kSeat{on_caps, on_seat_name};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  self(data)->add_global(registry, name, interface, version);
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistry{on_global, on_global_remove};

gboolean on_readable(gint, GIOCondition condition, gpointer data) {
  auto* display = static_cast<wl_display*>(data);
  // GLib reports hang-up and error even though only G_IO_IN was asked for. Removing the source
  // then keeps a dead connection from waking the loop forever; the watcher's own reference keeps
  // `source_` valid for the destructor.
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 || wl_display_dispatch(display) < 0) return G_SOURCE_REMOVE;
  wl_display_flush(display);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::uint32_t keysym_for(char32_t c) {
  // xkbcommon would turn '\n' into Linefeed, a keysym that layouts seldom carry, so both line
  // breaks become Return.
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
}

std::unique_ptr<SeatWatcher> SeatWatcher::open(GMainContext* context) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  std::unique_ptr<SeatWatcher> watcher(new SeatWatcher());
  watcher->display_ = display;
  watcher->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(watcher->registry_, &kRegistry, watcher.get());
  // The globals, then the seat's first capabilities, their round trip and the keymap.
  wl_display_roundtrip(display);
  // The handlers queue new requests as they run, so each round trip brings the answers to what the
  // one before it set off.
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  watcher->source_ = g_unix_fd_source_new(wl_display_get_fd(display), G_IO_IN);
  // The callback gets the display and not the watcher, so the source has to be destroyed before
  // the display is disconnected.
  g_source_set_callback(watcher->source_, G_SOURCE_FUNC(on_readable), display, nullptr);
  g_source_attach(watcher->source_, context);
  return watcher;
}

// The source goes first so that no dispatch starts on a dying connection, and the proxies go
// before the display that owns their connection. Destroying a source does not wait for a callback
// running on another thread, so this belongs on the context's thread.
SeatWatcher::~SeatWatcher() {
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (sync_ != nullptr) wl_callback_destroy(sync_);
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void SeatWatcher::add_global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  // The first seat announced wins; later ones are ignored.
  if (seat_ != nullptr || std::strcmp(interface, wl_seat_interface.name) != 0) return;
  // Binding above the offered version is a protocol error, and the cap of 5 keeps out newer events
  // that the listener tables have no entry for: an offer of 9 binds 5, an offer of 4 binds 4.
  seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
  wl_seat_add_listener(seat_, &kSeat, this);
}

// The keyboard is bound only to receive the keymap and the layout group, and it is let go when the
// seat loses its keyboard, so that a later one is bound afresh.
void SeatWatcher::seat_capabilities(std::uint32_t caps) {
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && keyboard_ == nullptr) {
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &kKeyboard, this);
  } else if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0 && keyboard_ != nullptr) {
    wl_keyboard_release(keyboard_);
    keyboard_ = nullptr;
  }
  // A newer announcement cancels the wait for the older one. If the capabilities go from 1 to 3
  // before the first reply arrives, only 3 is ever published.
  if (sync_ != nullptr) wl_callback_destroy(sync_);
  // The devices count as there once mutter has answered a round trip sent after it announced them:
  // a client that bound its own pointer and keyboard at once has been served by then.
  sync_ = wl_display_sync(display_);
  wl_callback_add_listener(sync_, &kSynced, this);
  pending_caps_ = caps;
  wl_display_flush(display_);
}

void SeatWatcher::synced() {
  wl_callback_destroy(sync_);
  // Cleared so that neither the next announcement nor the destructor destroys the callback a
  // second time.
  sync_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    caps_ = pending_caps_;
  }
  // Called with the lock released, because the callback may well ask has_pointer() and the mutex
  // is not recursive. It is still unset during open()'s round trips.
  if (on_devices_) on_devices_();
}

bool SeatWatcher::has(std::uint32_t caps) const {
  // The header passes 1, 2 and 3 as plain numbers; this ties them to the protocol's bits.
  static_assert(WL_SEAT_CAPABILITY_POINTER == 1 && WL_SEAT_CAPABILITY_KEYBOARD == 2);
  std::lock_guard lock(mutex_);
  // All the requested bits must be present: with `caps_` at 1, has(3) compares 1 with 3 and is
  // false.
  return (caps_ & caps) == caps;
}

void SeatWatcher::keymap(std::int32_t fd, std::uint32_t size) {
  // Rejected or unmappable keymaps leave the previous text and keysyms in force.
  if (size == 0 || size > kMaxKeymapBytes) return;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return;
  // The text ends with its NUL inside `size`.
  keymap_text_.assign(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), size));
  // The text has been copied, so group() can rebuild from it later without the descriptor.
  munmap(mapped, size);
  rebuild_keysyms();
}

void SeatWatcher::group(std::uint32_t group) {
  // Modifier events come with each press of Shift or Ctrl, and a rebuild compiles the whole
  // keymap, so an unchanged group stops here.
  if (group == group_) return;
  group_ = group;
  rebuild_keysyms();
}

// The keysyms of every key at every level of the active layout: what mutter can find a key for.
void SeatWatcher::rebuild_keysyms() {
  // The compositor's keymap text is complete in itself, so the system's XKB include paths are not
  // needed.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  xkb_keymap* keymap =
      xkb_keymap_new_from_string(context, keymap_text_.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  auto keysyms = std::make_shared<std::unordered_set<std::uint32_t>>();
  // A keymap that does not compile still publishes a set, an empty one, and holds() then refuses
  // any text that is not empty.
  if (keymap != nullptr) {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
      const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
      if (layouts == 0) continue;
      // Keys may have fewer layouts than the keymap. With group 1, a key with two layouts uses
      // layout 1 and a key with one falls back to layout 0.
      const xkb_layout_index_t layout = group_ < layouts ? group_ : 0;
      for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, key, layout); ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
        keysyms->insert(syms, syms + count);
      }
    }
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  // The slow work is done by now; the lock covers only the swap. A reader that took the old set
  // keeps it alive through its own pointer.
  std::lock_guard lock(mutex_);
  keysyms_ = std::move(keysyms);
}

bool SeatWatcher::holds(std::u32string_view text) const {
  std::shared_ptr<const std::unordered_set<std::uint32_t>> keysyms;
  {
    std::lock_guard lock(mutex_);
    // Copying the pointer lets the lookups run unlocked on a set that is never changed after it is
    // published.
    keysyms = keysyms_;
  }
  if (!keysyms) return false;
  return std::all_of(text.begin(), text.end(), [&](char32_t c) {
    const std::uint32_t sym = keysym_for(c);
    return sym != 0 && keysyms->contains(sym);
  });
}

}  // namespace halvo::input::wayland::mutter
