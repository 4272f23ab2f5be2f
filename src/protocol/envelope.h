#pragma once
// The codec of the wire: one Envelope per binary WebSocket message. Decoding is strict where a
// lenient parser would let malformed input through (a known field with the wrong wire type, a field
// number of 0, trailing end-group tags) and lenient where the format promises it (unknown fields,
// packed or unpacked repeated scalars, fields in any order).

#include <string>
#include <string_view>

#include "core/error.h"
#include "halvo/v1.pb.h"

namespace halvo::protocol {

namespace v1 = ::halvo::v1;

// Nesting depth that a peer's message may reach, groups inside unknown fields included.
inline constexpr int kRecursionLimit = 100;

// Fields in field-number order, defaults left out except fields with explicit presence.
std::string encode(const v1::Envelope& envelope);

// The Envelope in `bytes`, or an error of kind Decode whose text is meant for developers.
core::Result<v1::Envelope> decode(std::string_view bytes);

// As `decode`, into a caller-owned Envelope. When `out` holds an input frame, its storage is kept
// for the next one, so a stream of frames of similar size decodes without allocating. On failure
// `out` holds unspecified (but valid) contents.
core::Result<void> decode_into(std::string_view bytes, v1::Envelope& out);

}  // namespace halvo::protocol
