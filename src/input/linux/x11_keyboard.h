#pragma once
// Pressing and releasing keys by keysym through XTest. A keysym the keyboard map has on a key's
// first level is pressed there; any other (a Turkish letter on a US layout, an emoji, a capital)
// is put on a spare keycode, one with no symbols of its own, for as long as it is needed.
//
// Moving keysyms onto spare keycodes is a keyboard map change that every client on the display
// hears of and reloads its map for, so the keysyms a text needs are moved in batches: all free
// spares at once, in one change. A keycode is moved on only once its last key is old enough for
// the clients to have read it (see SpareKeycodes).

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include <X11/Xlib.h>

#include "input/event_sink.h"
#include "input/spare_keycodes.h"

namespace halvo::input::x11 {

class XKeyboard {
 public:
  using Clock = std::chrono::steady_clock;

  // `min_age`: how long a spare keycode keeps its keysym after its last key event reached the
  // server (see SpareKeycodes).
  XKeyboard(Display* display, std::chrono::milliseconds min_age);
  // Gives the spare keycodes back their empty maps, once their last keys are old enough.
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // Makes the keysyms of `upcoming`, from the front, pressable, moving as many of them as the free
  // spare keycodes hold in one keyboard map change; a keysym already on a keycode costs nothing.
  // When no spare is old enough for the first one, moves nothing and answers when one will be.
  std::optional<Clock::time_point> place(std::span<const KeySym> upcoming);
  // Whether `keysym` can be pressed without moving a keycode.
  bool placed(KeySym keysym);

  // Both skip a keysym that cannot be placed on any keycode. A press of a keysym not yet placed
  // moves it alone, waiting here for a spare old enough: callers that must not wait place ahead.
  void press(KeySym keysym);
  void release(KeySym keysym);
  bool is_down(KeySym keysym) const { return down_.contains(keysym); }

  // The server has every event sent so far (the caller synchronised with it).
  void delivered();

  // The keyboard map changed (a MappingNotify arrived): forget what was looked up in it.
  void mapping_changed() { direct_.clear(); }

 private:
  using Move = SpareKeycodes::Move;

  std::optional<KeyCode> keycode_for(KeySym keysym, bool may_assign);
  std::optional<KeyCode> direct_keycode(KeySym keysym);
  void synchronise();
  void remap(const std::vector<Move>& moves);
  bool remap_xkb(const std::vector<Move>& moves);
  void remap_core(const std::vector<Move>& moves);

  Display* display_;
  bool xkb_ = false;  // the display speaks XKB: one request moves every spare
  SpareKeycodes spares_;
  std::map<KeySym, KeyCode> down_;                   // keys this keyboard holds pressed
  std::map<KeySym, std::optional<KeyCode>> direct_;  // lookups in the map, until it changes
};

// Before the press `events.front()`: unless its keysyms are pressable already, places those of the
// presses from there on, as many as one batch holds. When they cannot be placed yet, answers when
// they can.
std::optional<XKeyboard::Clock::time_point> place_ahead(XKeyboard& keyboard, std::span<const KeyEvent> events);

}  // namespace halvo::input::x11
