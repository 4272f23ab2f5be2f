/*
 * Keeps the list of spare keycodes and picks the one a new symbol goes on. plan() proposes a step
 * without changing anything; the caller carries it out and reports back through moved(), keyed(),
 * held() and delivered(), and the next plan() works from those reports. A key event marks its
 * keycode pending, delivered() turns that into a time stamp, and the keycode may move again
 * min_age_ after it. Nothing here locks.
 */
#include "input/spare_keycodes.h"

#include <algorithm>

namespace halvo::input {

SpareKeycodes::SpareKeycodes(std::vector<Code> spares, std::chrono::milliseconds min_age) : min_age_(min_age) {
  spares_.reserve(spares.size());
  for (const Code code : spares) {
    spares_.push_back(Spare{.code = code});
  }
}

const SpareKeycodes::Spare* SpareKeycodes::find(Code code) const {
  const auto it = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; });
  return it == spares_.end() ? nullptr : &*it;
}

SpareKeycodes::Spare* SpareKeycodes::find(Code code) { return const_cast<Spare*>(std::as_const(*this).find(code)); }

bool SpareKeycodes::is_spare(Code code) const { return find(code) != nullptr; }

std::optional<SpareKeycodes::Code> SpareKeycodes::code_of(Symbol symbol) const {
  // An empty `symbol` equals no value, so a spare carrying nothing never matches, not even symbol
  // 0.
  const auto it = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.symbol == symbol; });
  return it == spares_.end() ? std::nullopt : std::optional<Code>(it->code);
}

std::vector<SpareKeycodes::Code> SpareKeycodes::carrying() const {
  std::vector<Code> out;
  for (const Spare& s : spares_) {
    if (s.symbol) out.push_back(s.code);
  }
  return out;
}

// A keycode whose key events might not have reached the server counts as typed on just now.
bool SpareKeycodes::aged(const Spare& spare, Time now) const {
  return !spare.pending && (!spare.last_key || now - *spare.last_key >= min_age_);
}

const SpareKeycodes::Spare* SpareKeycodes::least_recently_used(const std::vector<Code>& taken, Time now) const {
  const Spare* best = nullptr;
  for (const Spare& s : spares_) {
    if (s.down || !aged(s, now) || std::find(taken.begin(), taken.end(), s.code) != taken.end()) {
      continue;
    }
    // On a tie the spare earlier in the list wins.
    if (best == nullptr || s.last_use < best->last_use) {
      best = &s;
    }
  }
  return best;
}

SpareKeycodes::Step SpareKeycodes::plan(std::span<const Symbol> wanted, Time now) const {
  std::vector<Code> taken;  // keycodes this batch types on, as they are or once moved
  std::vector<Move> moves;
  for (const Symbol symbol : wanted) {
    if (const std::optional<Code> code = code_of(symbol)) {
      taken.push_back(*code);
      continue;
    }
    // moved() has not run yet, so code_of() cannot see this batch's own moves; without this check
    // a repeated symbol would use up two keycodes.
    if (std::any_of(moves.begin(), moves.end(), [&](const Move& m) { return m.second == symbol; })) {
      continue;
    }
    const Spare* spare = least_recently_used(taken, now);
    if (spare == nullptr) {
      // Moves found so far still go out: three new symbols and two ready spares give two moves.
      break;
    }
    moves.emplace_back(spare->code, symbol);
    taken.push_back(spare->code);
  }
  if (!moves.empty() || wanted.empty() || code_of(wanted.front())) {
    return Remap{std::move(moves)};
  }
  return blocked(taken);
}

// The first wanted symbol has no keycode and none is ready for it: what it waits for.
SpareKeycodes::Step SpareKeycodes::blocked(const std::vector<Code>& taken) const {
  std::optional<Time> first;
  bool pending = false;
  for (const Spare& s : spares_) {
    if (s.down || std::find(taken.begin(), taken.end(), s.code) != taken.end()) {
      continue;
    }
    pending = pending || s.pending;
    if (!s.pending && s.last_key && (!first || *s.last_key < *first)) {
      first = s.last_key;
    }
  }
  if (pending) {
    return Sync{};
  }
  // A released spare that was never typed on would have been picked already, so here every spare
  // is held down, or there are none.
  if (!first) {
    return Full{};
  }
  return WaitUntil{*first + min_age_};
}

// Leaves last_key alone: a move makes the keycode the most recently used but does not restart its
// age.
void SpareKeycodes::moved(const std::vector<Move>& moves, Time now) {
  for (const auto& [code, symbol] : moves) {
    if (Spare* s = find(code)) {
      s->symbol = symbol;
      s->last_use = now;
    }
  }
}

void SpareKeycodes::keyed(Code code) {
  if (Spare* s = find(code)) {
    s->pending = true;
  }
}

void SpareKeycodes::held(Code code, bool down) {
  if (Spare* s = find(code)) {
    s->down = down;
  }
}

void SpareKeycodes::delivered(Time now) {
  for (Spare& s : spares_) {
    if (s.pending) {
      s.pending = false;
      // Stamped when delivery is known, not at the press: pressed at 1000 ms, confirmed at 1040,
      // with a minimum age of 500 it may move from 1540.
      s.last_key = now;
      s.last_use = now;
    }
  }
}

bool SpareKeycodes::pending() const {
  return std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.pending; });
}

// Pending keys count only once delivered() has stamped them. The result may already be past.
std::optional<SpareKeycodes::Time> SpareKeycodes::all_aged() const {
  std::optional<Time> last;
  for (const Spare& s : spares_) {
    if (s.last_key && (!last || *s.last_key > *last)) {
      last = s.last_key;
    }
  }
  if (!last) {
    return std::nullopt;
  }
  return *last + min_age_;
}

}  // namespace halvo::input
