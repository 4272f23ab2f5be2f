#pragma once
// Bounds on what one message from a phone may ask of the injector. They are checked before anything
// is handed on, so a single frame can neither flood the event queue nor throw the pointer off-screen
// by absurd amounts.

#include <cstddef>

#include "halvo/v1.pb.h"

namespace halvo::session {

inline constexpr std::size_t kMaxFrameEntries = 256;  // all repeated members of a frame together
inline constexpr float kMaxDelta = 10000.0F;          // absolute value of a pointer or wheel component
inline constexpr std::size_t kMaxTextBytes = 8192;    // all texts of a frame together

// Whether the frame keeps every limit: entry count, finite deltas within ±10000, a finite position
// within 0.0–1.0 on both axes, texts within 8192 bytes. Allocates nothing.
bool valid_frame(const v1::InputFrame& frame);

// Whether `level` is a finite output volume from 0.0 to 1.0.
bool valid_volume(float level);

}  // namespace halvo::session
