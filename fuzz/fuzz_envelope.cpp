// Envelope decoding of whatever a phone may send in one binary WebSocket message. A decoded envelope
// must encode to bytes that decode again and encode to the same bytes, so that the agent never sends
// (or stores) something its own decoder refuses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "protocol/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = halvo::protocol::decode(bytes);
  if (!decoded) return 0;
  const std::string encoded = halvo::protocol::encode(*decoded);
  auto again = halvo::protocol::decode(encoded);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(halvo::protocol::encode(*again) == encoded);

  // The reusing decoder must agree with the plain one, also when its envelope held an earlier message.
  static halvo::v1::Envelope reused;
  auto into = halvo::protocol::decode_into(bytes, reused);
  FUZZ_CHECK(into.has_value());
  FUZZ_CHECK(halvo::protocol::encode(reused) == encoded);
  return 0;
}
