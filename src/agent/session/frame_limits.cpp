/*
 * Tests the counts, ranges and sizes of a parsed frame, and a volume level, against the limits in
 * the header. The entry count comes first, so the loops after it run over a bounded number of
 * entries, and the first breach ends the check.
 */
#include "agent/session/frame_limits.h"

#include <cmath>

namespace halvo::session {
namespace {

// Both ends are allowed: -10000.0 passes and 10000.5 does not. NaN and the infinities fail.
bool valid_component(float value) { return std::isfinite(value) && std::fabs(value) <= kMaxDelta; }

bool valid_unit(float value) { return std::isfinite(value) && value >= 0.0F && value <= 1.0F; }

template <class Deltas>
bool valid_deltas(const Deltas& deltas) {
  for (const auto& delta : deltas) {
    if (!valid_component(delta.dx()) || !valid_component(delta.dy())) return false;
  }
  return true;
}

std::size_t entry_count(const v1::InputFrame& frame) {
  // Summed as size_t: the int sizes of seven lists could together pass INT_MAX.
  const int sizes[] = {frame.pointer_size(), frame.buttons_size(), frame.wheels_size(),  frame.keys_size(),
                       frame.texts_size(),   frame.media_size(),   frame.gestures_size()};
  std::size_t count = 0;
  for (int size : sizes) count += static_cast<std::size_t>(size);
  return count;
}

}  // namespace

bool valid_frame(const v1::InputFrame& frame) {
  // The limit is on the sum, not on each list: 200 pointer entries and 57 keys make 257 and are
  // refused, although either list alone would pass.
  if (entry_count(frame) > kMaxFrameEntries) return false;
  if (!valid_deltas(frame.pointer()) || !valid_deltas(frame.wheels())) return false;
  if (frame.has_pointer_position()) {
    const v1::PointerPosition& position = frame.pointer_position();
    if (!valid_unit(position.x()) || !valid_unit(position.y())) return false;
  }
  // Counts bytes of UTF-8, not characters, over all texts: two of 5000 bytes each pass singly but
  // fail at the second, when the sum reaches 10000.
  std::size_t text_bytes = 0;
  for (const v1::TextEvent& text : frame.texts()) {
    text_bytes += text.text().size();
    if (text_bytes > kMaxTextBytes) return false;
  }
  return true;
}

bool valid_volume(float level) { return valid_unit(level); }

}  // namespace halvo::session
