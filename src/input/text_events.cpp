/*
 * Turns UTF-8 text into a list of keys in one pass. typed_keys() walks a byte position through the
 * text, next_code_point() decodes one character there, and key_for() picks its key. Each decode
 * moves the position by at least one byte, so the loop ends on malformed input too.
 */
#include "input/text_events.h"

#include "input/key_table.h"

namespace halvo::input {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at `pos` and advances past it; malformed input advances one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  // `pos` must be inside `s`. For E2 82 AC the lead gives 2, and two rounds of six bits make
  // 0x20AC.
  const auto lead = static_cast<unsigned char>(s[pos]);
  int length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(s[pos + i]);
    if (!is_continuation(byte)) {
      // Skipping only the lead keeps what follows: E2 41 gives U+FFFD, then "A".
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (byte & 0x3F);
  }
  // Overlong forms, surrogates and values past the last plane are not characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

std::u16string utf16(char32_t cp) {
  if (cp < 0x10000) {
    return std::u16string(1, static_cast<char16_t>(cp));
  }
  // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
  const char32_t v = cp - 0x10000;
  return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

TypedKey key_for(char32_t cp) {
  switch (cp) {
    case U'\t': return {virtual_key::kTab, {}};
    case U'\n':
    // CR LF therefore gives two Return keys.
    case U'\r': return {virtual_key::kReturn, {}};
    case U' ': return {virtual_key::kSpace, {}};
    default: return {virtual_key::kTypedCharacter, utf16(cp)};
  }
}

}  // namespace

std::vector<TypedKey> typed_keys(std::string_view utf8) {
  std::vector<TypedKey> keys;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    keys.push_back(key_for(next_code_point(utf8, pos)));
  }
  return keys;
}

}  // namespace halvo::input
