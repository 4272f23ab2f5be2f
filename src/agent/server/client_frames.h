#pragma once
// Follows the frames a phone sends, byte by byte as they arrive, without buffering them: where each
// frame header starts and ends, how long each payload is. A text frame is turned into a binary one in
// place, and for every data message the scanner remembers, in arrival order, whether it came as text.
//
// The connection ignores text messages whatever they hold. The WebSocket layer below it would check
// every text frame for UTF-8 and close the connection over one that is not, so it only ever sees
// binary messages; the connection asks this record which of them were text.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvo::server {

class ClientFrameScanner {
 public:
  // More data messages seen ahead of the reader than this is no phone (the WebSocket layer reads ahead
  // by at most 1,536 bytes, and a frame takes at least 2).
  static constexpr std::size_t kMaxPending = 1024;

  // Follows the next bytes of the stream, turning the opcode of every text frame into binary. False
  // once more messages wait unread than can be remembered; the stream is then no use any more.
  bool scan(std::span<unsigned char> bytes);

  // Whether the oldest data message not yet taken came as text; forgets it. False when none is known.
  bool take_was_text();
  std::size_t pending() const { return count_; }
  // Control frames (close, ping, pong) seen that the WebSocket layer has not yet handled.
  std::size_t controls_ahead() const { return controls_; }
  // The WebSocket layer has handled one of them.
  void control_handled() {
    if (controls_ > 0) --controls_;
  }

 private:
  enum class Part : std::uint8_t { First, Length, Extended, Mask, Payload };

  void on_first(unsigned char& byte);
  void on_length(unsigned char byte);
  // The header is complete: the payload follows, or the next frame if there is none.
  void header_done() { part_ = payload_left_ > 0 ? Part::Payload : Part::First; }
  void remember(bool text);

  Part part_ = Part::First;
  bool masked_ = false;
  std::uint8_t extended_left_ = 0;  // bytes of a 16- or 64-bit length still to come
  std::uint8_t mask_left_ = 0;
  std::uint64_t payload_left_ = 0;
  bool overflowed_ = false;
  // A ring of one bit per message: whether it was text.
  std::bitset<kMaxPending> texts_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t controls_ = 0;
};

}  // namespace halvo::server
