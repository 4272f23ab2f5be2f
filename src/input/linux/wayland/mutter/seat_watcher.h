#pragma once
// A Wayland client of our own on mutter's display that watches the seat: whether it has a pointer
// and a keyboard (a headless or tablet session has neither until our virtual devices exist, and a
// client binds its pointer only once the seat announces one), and the keymap mutter gives clients,
// to tell which characters the active layout holds. Its events run on the backend's GLib thread.

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct wl_callback;

namespace halvo::input::wayland::mutter {

class SeatWatcher {
 public:
  // Connects to `WAYLAND_DISPLAY` and attaches to `context`; null when there is no display. Must be
  // called on the thread that runs `context`.
  static std::unique_ptr<SeatWatcher> open(GMainContext* context);
  ~SeatWatcher();
  SeatWatcher(const SeatWatcher&) = delete;
  SeatWatcher& operator=(const SeatWatcher&) = delete;

  // Called on the GLib thread whenever the seat's devices change.
  void on_devices(std::function<void()> callback) { on_devices_ = std::move(callback); }
  bool has_pointer() const { return has(1u); }
  bool has_keyboard() const { return has(2u); }
  bool has_pointer_and_keyboard() const { return has(3u); }
  // Whether every character has a keysym in the active layout (false before a keymap came).
  bool holds(std::u32string_view text) const;

  // Listener entry points, public for the C callbacks only.
  void seat_capabilities(std::uint32_t caps);
  void synced();
  void keymap(std::int32_t fd, std::uint32_t size);
  void group(std::uint32_t group);
  void add_global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);

 private:
  SeatWatcher() = default;
  void rebuild_keysyms();
  // `caps` holds wl_seat capability bits.
  bool has(std::uint32_t caps) const;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  wl_callback* sync_ = nullptr;
  std::uint32_t pending_caps_ = 0;
  GSource* source_ = nullptr;
  std::function<void()> on_devices_;
  std::string keymap_text_;
  std::uint32_t group_ = 0;

  mutable std::mutex mutex_;
  std::uint32_t caps_ = 0;
  std::shared_ptr<const std::unordered_set<std::uint32_t>> keysyms_;
};

// The keysym typing `c` (Return for a line break, Tab for a tab); 0 when it has none.
std::uint32_t keysym_for(char32_t c);

}  // namespace halvo::input::wayland::mutter
