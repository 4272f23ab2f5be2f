#pragma once
// Byte encodings the agent's formats use: strict Base64 (standard alphabet with canonical padding,
// and URL-safe without padding) and lower-case hexadecimal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::core {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(std::span<const std::uint8_t> data);
// Strict: standard alphabet, length a multiple of 4, canonical padding, no white space, and unused
// bits of the last symbol zero. Anything else gives nullopt.
std::optional<Bytes> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> data);  // no padding
// Strict URL-safe alphabet, no padding, no white space, canonical trailing bits.
std::optional<Bytes> base64url_decode(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> data);  // lower case
std::optional<Bytes> hex_decode(std::string_view text);      // either case, even length

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace halvo::core
