#pragma once
// Which spare keycode carries which symbol, and when a keycode may be given another one.
//
// A keyboard whose layout lacks a character types it by putting its symbol on a spare keycode (one
// the layout leaves empty). Every client on the desktop resolves a key event's symbol from the
// keyboard map as it is when the client gets round to the event, not as it was when the key was
// pressed: on a map change, Xlib clients only mark their copy stale and fetch the server's map again
// at their next lookup, and XKB toolkits fetch it again on the change notice. So a keycode moved on
// to another symbol before a client has read a key typed on it makes that client read the new
// symbol: the wrong character. Nobody can tell when every client has read a key, so a keycode
// keeps its symbol for a minimum age after its last key event reached the server.
//
// This class holds only the bookkeeping and the choice; the keyboard (x11_keyboard.h) carries the
// steps out. Time is passed in, so the choice can be tested with a clock moved by hand.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace halvo::input {

class SpareKeycodes {
 public:
  using Code = std::uint8_t;
  using Symbol = unsigned long;
  using Time = std::chrono::steady_clock::time_point;
  using Move = std::pair<Code, Symbol>;

  // What to do next to make the front of the wanted symbols pressable.
  struct Remap {
    std::vector<Move> moves;  // one keyboard map change; empty: nothing to move now
  };
  struct Sync {};  // keys typed on the keycodes to move have not been seen reaching the server
  struct WaitUntil {
    Time when;  // the keycode that ages first may be moved then
  };
  struct Full {};  // every spare keycode is held down: the symbol cannot be placed now
  using Step = std::variant<Remap, Sync, WaitUntil, Full>;

  SpareKeycodes(std::vector<Code> spares, std::chrono::milliseconds min_age);

  // `wanted`: symbols the layout does not have, in the order they will be pressed. Moves as many of
  // them as spare keycodes are free and old enough, least recently used first, and never a keycode
  // that a symbol in the same batch is already on. Only when the first one cannot be placed at all
  // is the step something other than a remap.
  Step plan(std::span<const Symbol> wanted, Time now) const;
  // The server has the change.
  void moved(const std::vector<Move>& moves, Time now);

  std::optional<Code> code_of(Symbol symbol) const;
  bool is_spare(Code code) const;
  // The keycodes carrying a symbol, to be emptied again at the end.
  std::vector<Code> carrying() const;

  // A key event on `code`, not yet known to have reached the server.
  void keyed(Code code);
  void held(Code code, bool down);
  // Every key event so far has reached the server (the caller synchronised with it) by `now`.
  void delivered(Time now);
  // When every keycode will be old enough to move, or empty when none has an undelivered key.
  std::optional<Time> all_aged() const;
  bool pending() const;

 private:
  struct Spare {
    Code code;
    std::optional<Symbol> symbol{};
    std::optional<Time> last_key{};  // when its last key event had reached the server
    Time last_use{};                 // last key or move, for "least recently used"
    bool pending = false;            // a key event not yet seen reaching the server
    bool down = false;
  };

  const Spare* find(Code code) const;
  Spare* find(Code code);
  bool aged(const Spare& spare, Time now) const;
  const Spare* least_recently_used(const std::vector<Code>& taken, Time now) const;
  Step blocked(const std::vector<Code>& taken) const;

  std::vector<Spare> spares_;
  std::chrono::milliseconds min_age_;
};

}  // namespace halvo::input
