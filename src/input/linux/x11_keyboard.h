#pragma once
// Pressing and releasing keys by keysym through XTest. A keysym the keyboard map has on a key's
// first level is pressed there; any other (a Turkish letter on a US layout, an emoji, a capital)
// is put on a spare keycode, one with no symbols of its own, for as long as it is needed.
//
// Moving keysyms onto spare keycodes is a keyboard map change that every client on the display
// hears of and reloads its map for, so the keysyms a text needs are moved in batches: all free
// spares at once, in one change.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include <X11/Xlib.h>

#include "input/event_sink.h"

namespace halvo::input::x11 {

class XKeyboard {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits until the clients have read the key events sent so far, given how many keys this keyboard
  // has pressed in all.
  using Settle = std::function<void(std::size_t presses)>;

  // `remap_pause` is how long a keycode that typed a key stays where it is before it may be moved
  // on: clients look a key's symbol up when they read its event, and a keycode moved on before
  // then types the wrong character. A `settle` given replaces the pause (a test that knows when its
  // client has read every key).
  XKeyboard(Display* display, std::chrono::milliseconds remap_pause, Settle settle = {});
  // Gives the spare keycodes back their empty maps.
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // Makes the keysyms of `upcoming`, from the front, pressable, moving as many of them as the free
  // spare keycodes hold in one keyboard map change. Returns how many from the front are pressable
  // now; a keysym already on a keycode costs nothing.
  std::size_t place(std::span<const KeySym> upcoming);
  // Whether `keysym` can be pressed without moving a keycode.
  bool placed(KeySym keysym);

  // Both skip a keysym that cannot be placed on any keycode. A press of a keysym not yet placed
  // moves it alone.
  void press(KeySym keysym);
  void release(KeySym keysym);
  bool is_down(KeySym keysym) const { return down_.contains(keysym); }

  // The server has every event sent so far (the caller synchronised with it).
  void delivered();

  // The keyboard map changed (a MappingNotify arrived): forget what was looked up in it.
  void mapping_changed() { direct_.clear(); }

 private:
  using Move = std::pair<KeyCode, KeySym>;

  std::optional<KeyCode> keycode_for(KeySym keysym, bool may_assign);
  std::optional<KeyCode> assigned_keycode(KeySym keysym) const;
  std::optional<KeyCode> direct_keycode(KeySym keysym);
  std::optional<KeyCode> free_spare(const std::vector<KeyCode>& taken) const;
  bool is_spare(KeyCode code) const;
  void touch(KeyCode code);
  void remap(const std::vector<Move>& moves);
  bool remap_xkb(const std::vector<Move>& moves);
  void remap_core(const std::vector<Move>& moves);

  Display* display_;
  std::chrono::milliseconds remap_pause_;
  Settle settle_;
  std::size_t presses_ = 0;
  bool xkb_ = false;                       // the display speaks XKB: one request moves every spare
  std::vector<KeyCode> spares_;            // least recently used first
  std::map<KeyCode, KeySym> assigned_;     // what each used spare carries now
  std::map<KeySym, KeyCode> down_;         // keys this keyboard holds pressed
  std::map<KeySym, std::optional<KeyCode>> direct_;  // lookups in the map, until it changes
  bool spare_keys_pending_ = false;  // key events on spares not yet known to have reached the server
  std::optional<Clock::time_point> spare_keys_delivered_;  // when they last did, since the last move
};

// Before the press `events.front()`: unless its keysyms are pressable already, places those of the
// presses from there on, as many as one batch holds.
void place_ahead(XKeyboard& keyboard, std::span<const KeyEvent> events);

}  // namespace halvo::input::x11
