/*
 * Walks the frame stream as a state machine whose position survives between calls, so a header or
 * payload may be split anywhere across buffers. Each data message's first frame puts one bit in a
 * ring, which take_was_text() empties from the oldest end. Bytes must be scanned once and in
 * stream order, since one skipped or repeated byte shifts every later header.
 */
#include "agent/server/client_frames.h"

#include <algorithm>

namespace halvo::server {

namespace {

constexpr unsigned char kOpcodeBits = 0x0F;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kBinary = 0x2;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPong = 0xA;
constexpr unsigned char kMaskBit = 0x80;
constexpr unsigned char kLengthBits = 0x7F;
constexpr unsigned char kLength16 = 126;
constexpr unsigned char kLength64 = 127;
constexpr std::uint8_t kMaskBytes = 4;

}  // namespace

bool ClientFrameScanner::scan(std::span<unsigned char> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && !overflowed_) {
    switch (part_) {
      case Part::First: on_first(bytes[at++]); break;
      case Part::Length: on_length(bytes[at++]); break;
      case Part::Extended:
        // The length arrives high byte first and on_length() has zeroed the sum: bytes 0x01, 0x00
        // give 256.
        payload_left_ = (payload_left_ << 8) | bytes[at++];
        if (--extended_left_ == 0) {
          if (masked_) {
            part_ = Part::Mask;
          } else {
            header_done();
          }
        }
        break;
      case Part::Mask:
        ++at;
        if (--mask_left_ == 0) header_done();
        break;
      case Part::Payload: {
        // Compared in 64 bits, so a huge announced length is not cut before the minimum is taken.
        const std::uint64_t here = std::min<std::uint64_t>(payload_left_, bytes.size() - at);
        at += static_cast<std::size_t>(here);
        payload_left_ -= here;
        if (payload_left_ == 0) part_ = Part::First;
        break;
      }
    }
  }
  return !overflowed_;
}

void ClientFrameScanner::on_first(unsigned char& byte) {
  // Only the first frame of a message names its kind; continuations and control frames pass as
  // they are, and so does an opcode the WebSocket layer will refuse. Control frames are counted until
  // the WebSocket layer has handled them.
  const unsigned char opcode = byte & kOpcodeBits;
  if (opcode == kText) {
    // Only the low four bits change, which keeps the final-fragment flag: 0x81 becomes 0x82.
    byte = static_cast<unsigned char>((byte & ~kOpcodeBits) | kBinary);
    remember(true);
  } else if (opcode == kBinary) {
    remember(false);
  } else if (opcode >= kClose && opcode <= kPong) {
    ++controls_;
  }
  part_ = Part::Length;
}

void ClientFrameScanner::on_length(unsigned char byte) {
  masked_ = (byte & kMaskBit) != 0;
  mask_left_ = masked_ ? kMaskBytes : 0;
  const unsigned char length = byte & kLengthBits;
  payload_left_ = 0;
  if (length == kLength16 || length == kLength64) {
    extended_left_ = length == kLength16 ? 2 : 8;
    part_ = Part::Extended;
    return;
  }
  payload_left_ = length;
  if (masked_) {
    part_ = Part::Mask;
  } else {
    header_done();
  }
}

void ClientFrameScanner::remember(bool text) {
  if (count_ == kMaxPending) {
    // Nothing clears this flag, so every later scan() returns false without reading a byte.
    overflowed_ = true;
    return;
  }
  // The slot wraps: with first_ at 1023 and two bits held, the next goes to slot 1.
  texts_[(first_ + count_) % kMaxPending] = text;
  ++count_;
}

bool ClientFrameScanner::take_was_text() {
  if (count_ == 0) return false;
  const bool text = texts_[first_];
  first_ = (first_ + 1) % kMaxPending;
  --count_;
  return text;
}

}  // namespace halvo::server
