/*
 * Reads UTF-8 one character at a time through decode, which signals malformed input by a length of
 * 0, since the returned 0 is also a valid character. Both public functions rest on it; trimming
 * the end first has to find where the last character starts.
 */
#include "agent/trust/text.h"

#include <cstdint>

namespace halvo::trust {

namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character at the start of `text`; `length` is its size in bytes, 0 when malformed.
char32_t decode(std::string_view text, std::size_t& length) {
  length = 0;
  if (text.empty()) return 0;
  auto lead = static_cast<std::uint8_t>(text[0]);
  // A continuation byte (0x80 to 0xBF) cannot lead and gives size 0.
  std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (size == 0 || size > text.size()) return 0;
  if (size == 1) {
    length = 1;
    return lead;
  }
  // The mask keeps the lead byte's payload bits. For C2 A0 it is 0x1F, leaving 2, and the loop
  // makes (2 << 6) | 0x20 = 0xA0.
  char32_t c = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    if ((byte & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte & 0x3F);
  }
  // Indexed by size to refuse overlong forms: C0 A0 decodes to 0x20, below the 0x80 that two bytes
  // require.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[size] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  length = size;
  return c;
}

// Size in bytes of the well-formed character that ends `text`, 0 when there is none.
std::size_t last_char_size(std::string_view text) {
  for (std::size_t size = 1; size <= 4 && size <= text.size(); ++size) {
    std::size_t length = 0;
    decode(text.substr(text.size() - size), length);
    // The character must fill the suffix exactly. For "a" followed by a stray 0x80, the two-byte
    // suffix decodes only "a", so 0 results.
    if (length == size) return size;
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    char32_t c = decode(text, length);
    // Malformed bytes end the trimming and stay in the text.
    if (length == 0 || !is_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t size = last_char_size(text);
    if (size == 0) break;
    std::size_t length = 0;
    if (!is_space(decode(text.substr(text.size() - size), length))) break;
    text.remove_suffix(size);
  }
  return text;
}

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    decode(text, length);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace halvo::trust
