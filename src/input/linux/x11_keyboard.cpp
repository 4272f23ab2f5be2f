#include "input/linux/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

#include "input/linux/x11_keys.h"

namespace halvo::input::x11 {
namespace {

// More than a keyboard map usually leaves free; each batch of moved keysyms is at most this long.
constexpr std::size_t kMaxSpares = 32;
// How far ahead a batch looks: beyond every spare's worth, in case some keysyms are on the layout.
constexpr std::size_t kLookahead = 4 * kMaxSpares;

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

bool uses_xkb(Display* display) {
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  return XkbUseExtension(display, &major, &minor);
}

}  // namespace

XKeyboard::XKeyboard(Display* display, std::chrono::milliseconds min_age)
    : display_(display), xkb_(uses_xkb(display)), spares_(find_spares(display), min_age) {}

// Emptying a keycode is a move too: the clients get the same time to read its last key.
XKeyboard::~XKeyboard() {
  const std::vector<SpareKeycodes::Code> carrying = spares_.carrying();
  if (carrying.empty()) {
    return;
  }
  synchronise();
  if (const std::optional<Clock::time_point> aged = spares_.all_aged()) {
    std::this_thread::sleep_until(*aged);
  }
  for (const KeyCode code : carrying) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display_, code, 1, &none, 1);
  }
  XSync(display_, False);
}

// Waits until the server has every key event sent so far; they count as delivered from then on.
void XKeyboard::synchronise() {
  XSync(display_, False);
  spares_.delivered(Clock::now());
}

std::optional<KeyCode> XKeyboard::direct_keycode(KeySym keysym) {
  if (const auto cached = direct_.find(keysym); cached != direct_.end()) {
    return cached->second;
  }
  std::optional<KeyCode> found;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  if (code != 0 && !spares_.is_spare(code)) {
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

void XKeyboard::delivered() { spares_.delivered(Clock::now()); }

bool XKeyboard::placed(KeySym keysym) { return spares_.code_of(keysym) || direct_keycode(keysym); }

std::optional<XKeyboard::Clock::time_point> XKeyboard::place(std::span<const KeySym> upcoming) {
  std::vector<KeySym> wanted;  // those the layout lacks
  for (const KeySym keysym : upcoming) {
    if (!direct_keycode(keysym)) {
      wanted.push_back(keysym);
    }
  }
  for (;;) {
    const SpareKeycodes::Step step = spares_.plan(wanted, Clock::now());
    if (const auto* remap_step = std::get_if<SpareKeycodes::Remap>(&step)) {
      remap(remap_step->moves);
      return std::nullopt;
    }
    if (const auto* wait = std::get_if<SpareKeycodes::WaitUntil>(&step)) {
      return wait->when;
    }
    if (!std::holds_alternative<SpareKeycodes::Sync>(step)) {
      return std::nullopt;  // every spare is held
    }
    synchronise();
  }
}

void XKeyboard::remap(const std::vector<Move>& moves) {
  if (moves.empty()) {
    return;
  }
  if (!xkb_ || !remap_xkb(moves)) {
    remap_core(moves);
  }
  // No need to wait: the server takes the change before the key events that follow it.
  XFlush(display_);
  spares_.moved(moves, Clock::now());
}

// One request for the whole batch. It carries the keys between the lowest and the highest spare as
// well, as the server has them now, so those stay as they are.
bool XKeyboard::remap_xkb(const std::vector<Move>& moves) {
  XkbDescPtr xkb = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr || xkb->map == nullptr) {
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
    return false;
  }
  KeyCode low = moves.front().first;
  KeyCode high = low;
  bool ok = true;
  for (const auto& [code, keysym] : moves) {
    KeySym* syms = code >= xkb->min_key_code && code <= xkb->max_key_code ? XkbResizeKeySyms(xkb, code, 2) : nullptr;
    if (syms == nullptr) {
      ok = false;
      break;
    }
    // Two equal symbols on the two-level type: with or without Shift the key types this one
    // keysym (a single one would be read as "lower case, upper case" and type a capital in lower case).
    syms[0] = syms[1] = keysym;
    XkbSymMapPtr sym_map = &xkb->map->key_sym_map[code];
    sym_map->kt_index[0] = XkbTwoLevelIndex;
    sym_map->group_info = XkbSetNumGroups(0, 1);
    sym_map->width = 2;
    low = std::min(low, code);
    high = std::max(high, code);
  }
  if (ok) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = low;
    changes.num_key_syms = static_cast<unsigned char>(high - low + 1);
    ok = XkbChangeMap(display_, xkb, &changes);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return ok;
}

// Without XKB: one core request per keycode.
void XKeyboard::remap_core(const std::vector<Move>& moves) {
  for (const auto& [code, keysym] : moves) {
    // Two equal symbols, for the reason given above.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, code, 2, syms, 1);
  }
}

std::optional<KeyCode> XKeyboard::keycode_for(KeySym keysym, bool may_assign) {
  if (const std::optional<KeyCode> code = spares_.code_of(keysym)) {
    return code;
  }
  if (const std::optional<KeyCode> code = direct_keycode(keysym)) {
    return code;
  }
  if (!may_assign) {
    return std::nullopt;
  }
  // One keysym alone (a media key, say) waits at most one keycode's age, and only right after a text
  // of many new characters.
  while (const std::optional<Clock::time_point> free_at = place(std::span<const KeySym>(&keysym, 1))) {
    std::this_thread::sleep_until(*free_at);
  }
  return spares_.code_of(keysym);
}

void XKeyboard::press(KeySym keysym) {
  const std::optional<KeyCode> code = keycode_for(keysym, true);
  if (!code) {
    return;
  }
  XTestFakeKeyEvent(display_, *code, True, CurrentTime);
  down_[keysym] = *code;
  spares_.keyed(*code);
  spares_.held(*code, true);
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
    spares_.keyed(*code);
    spares_.held(*code, false);
  }
}

std::optional<XKeyboard::Clock::time_point> place_ahead(XKeyboard& keyboard, std::span<const KeyEvent> events) {
  if (events.empty()) {
    return std::nullopt;
  }
  const std::vector<Keysym> first = event_keysyms(events.front());
  if (std::all_of(first.begin(), first.end(), [&](KeySym k) { return keyboard.placed(k); })) {
    return std::nullopt;
  }
  std::vector<KeySym> upcoming;
  for (const KeyEvent& event : events) {
    if (upcoming.size() >= kLookahead) {
      break;
    }
    if (event.down) {
      const std::vector<Keysym> keys = event_keysyms(event);
      upcoming.insert(upcoming.end(), keys.begin(), keys.end());
    }
  }
  return keyboard.place(upcoming);
}

}  // namespace halvo::input::x11
