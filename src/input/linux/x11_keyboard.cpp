#include "input/linux/x11_keyboard.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <thread>

namespace halvo::input::x11 {
namespace {

// Enough that a phone typing a sentence of distinct non-layout characters never moves a keycode a
// client may still be looking up.
constexpr std::size_t kMaxSpares = 32;

std::vector<KeyCode> find_spares(Display* display) {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeyCode> spares;
  if (map == nullptr) {
    return spares;
  }
  // From the top: the low keycodes are where real keyboards put their keys.
  for (int code = max; code >= min && spares.size() < kMaxSpares; --code) {
    const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min) * per;
    if (std::all_of(syms, syms + per, [](KeySym s) { return s == NoSymbol; })) {
      spares.push_back(static_cast<KeyCode>(code));
    }
  }
  XFree(map);
  return spares;
}

}  // namespace

XKeyboard::XKeyboard(Display* display, std::chrono::milliseconds remap_pause)
    : display_(display), remap_pause_(remap_pause), spares_(find_spares(display)) {}

XKeyboard::~XKeyboard() {
  for (const auto& [code, keysym] : assigned_) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display_, code, 1, &none, 1);
  }
  XSync(display_, False);
}

bool XKeyboard::is_spare(KeyCode code) const {
  return std::find(spares_.begin(), spares_.end(), code) != spares_.end();
}

std::optional<KeyCode> XKeyboard::direct_keycode(KeySym keysym) {
  if (const auto cached = direct_.find(keysym); cached != direct_.end()) {
    return cached->second;
  }
  std::optional<KeyCode> found;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  if (code != 0 && !is_spare(code)) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, code, 1, &per);
    // Only the first level types the keysym without a modifier the phone did not ask for.
    if (syms != nullptr && per > 0 && syms[0] == keysym) {
      found = code;
    }
    if (syms != nullptr) {
      XFree(syms);
    }
  }
  direct_[keysym] = found;
  return found;
}

std::optional<KeyCode> XKeyboard::assign_spare(KeySym keysym) {
  const auto free = std::find_if(spares_.begin(), spares_.end(), [&](KeyCode code) {
    return std::none_of(down_.begin(), down_.end(), [&](const auto& held) { return held.second == code; });
  });
  if (free == spares_.end()) {
    return std::nullopt;
  }
  const KeyCode code = *free;
  spares_.erase(free);
  spares_.push_back(code);
  // Two equal symbols: a single one would make the server read it as "lower case, upper case" and
  // type the lower-case form of a capital letter.
  KeySym syms[2] = {keysym, keysym};
  XChangeKeyboardMapping(display_, code, 2, syms, 1);
  XSync(display_, False);
  assigned_[code] = keysym;
  std::this_thread::sleep_for(remap_pause_);
  return code;
}

std::optional<KeyCode> XKeyboard::keycode_for(KeySym keysym, bool may_assign) {
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    const auto assigned = assigned_.find(*it);
    if (assigned != assigned_.end() && assigned->second == keysym) {
      const KeyCode code = *it;
      spares_.erase(it);
      spares_.push_back(code);
      return code;
    }
  }
  if (const std::optional<KeyCode> code = direct_keycode(keysym)) {
    return code;
  }
  return may_assign ? assign_spare(keysym) : std::nullopt;
}

void XKeyboard::press(KeySym keysym) {
  const std::optional<KeyCode> code = keycode_for(keysym, true);
  if (!code) {
    return;
  }
  XTestFakeKeyEvent(display_, *code, True, CurrentTime);
  down_[keysym] = *code;
}

void XKeyboard::release(KeySym keysym) {
  std::optional<KeyCode> code;
  if (const auto held = down_.find(keysym); held != down_.end()) {
    code = held->second;
    down_.erase(held);
  } else {
    // Not pressed here: release it where it already is, but move no keycode for it.
    code = keycode_for(keysym, false);
  }
  if (code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  }
}

}  // namespace halvo::input::x11
