#pragma once
// Pressing and releasing keys by keysym through XTest. A keysym the keyboard map has on a key's
// first level is pressed there; any other (a Turkish letter on a US layout, an emoji, a capital)
// is put on a spare keycode, one with no symbols of its own, for as long as it is needed.

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace halvo::input::x11 {

class XKeyboard {
 public:
  // `remap_pause` is how long to wait after moving a keysym onto a spare keycode: clients fetch
  // the new map only when the change reaches them, and a keycode moved on again before that types
  // the wrong character.
  XKeyboard(Display* display, std::chrono::milliseconds remap_pause);
  // Gives the spare keycodes back their empty maps.
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // Both skip a keysym that cannot be placed on any keycode.
  void press(KeySym keysym);
  void release(KeySym keysym);
  bool is_down(KeySym keysym) const { return down_.contains(keysym); }

  // The keyboard map changed (a MappingNotify arrived): forget what was looked up in it.
  void mapping_changed() { direct_.clear(); }

 private:
  std::optional<KeyCode> keycode_for(KeySym keysym, bool may_assign);
  std::optional<KeyCode> direct_keycode(KeySym keysym);
  std::optional<KeyCode> assign_spare(KeySym keysym);
  bool is_spare(KeyCode code) const;

  Display* display_;
  std::chrono::milliseconds remap_pause_;
  std::vector<KeyCode> spares_;            // least recently used first
  std::map<KeyCode, KeySym> assigned_;     // what each used spare carries now
  std::map<KeySym, KeyCode> down_;         // keys this keyboard holds pressed
  std::map<KeySym, std::optional<KeyCode>> direct_;  // lookups in the map, until it changes
};

}  // namespace halvo::input::x11
