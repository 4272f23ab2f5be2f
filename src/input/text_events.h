#pragma once
// Splitting typed text into the key events that carry it, one key per character.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::input {

// One character to type: tab, line feed, carriage return and space go as their own keys with no
// string; everything else goes as the typed-character key carrying its UTF-16 form.
struct TypedKey {
  std::uint16_t virtual_key = 0;
  std::u16string text;
  bool operator==(const TypedKey&) const = default;
};

// The keys of `utf8`, in order. A byte that does not start a well-formed sequence (or a sequence
// naming a surrogate or a value past U+10FFFF) stands for U+FFFD, so the rest still types.
std::vector<TypedKey> typed_keys(std::string_view utf8);

}  // namespace halvo::input
