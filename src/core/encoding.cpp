/*
 * Converts bytes to and from base64, base64url and hex text. Both base64 forms share one encoder
 * and one symbol decoder, which differ only in the alphabet or lookup table passed in; padding is
 * written by the encoder but checked and removed before symbols are decoded. Decoders return
 * nullopt for malformed text and never a partial result, while empty text decodes to empty bytes.
 */
#include "core/encoding.h"

#include <array>

namespace halvo::core {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::int8_t kInvalid = -1;

using Table = std::array<std::int8_t, 256>;

constexpr Table make_table(std::string_view alphabet) {
  Table t{};
  t.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // The cast keeps the index in 0 to 255 where char is signed; decode_symbols does the same.
    t[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}

constexpr Table kStandardTable = make_table(kStandard);
constexpr Table kUrlSafeTable = make_table(kUrlSafe);

std::string encode(std::span<const std::uint8_t> data, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters, which is slightly too many when
  // unpadded.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    // The bytes 4d 61 6e split into 19, 22, 5 and 46, giving "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 0x3f];
  }
  std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, placed at the top as in a full group with zeros below. The single
  // byte 4d gives "TQ", then "==" if padded.
  std::uint32_t v = data[i] << 16;
  if (rest == 2) v |= data[i + 1] << 8;
  out += alphabet[(v >> 18) & 0x3f];
  out += alphabet[(v >> 12) & 0x3f];
  if (rest == 2) out += alphabet[(v >> 6) & 0x3f];
  if (pad) out.append(3 - rest, '=');
  return out;
}

// Decodes symbols only (no padding). A final group of one symbol cannot hold a byte, and the bits of
// a final group that do not fill a byte must be zero: otherwise several texts would decode to the
// same bytes, and signed or hashed texts must have exactly one form.
std::optional<Bytes> decode_symbols(std::string_view text, const Table& table) {
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::int8_t v = table[static_cast<std::uint8_t>(c)];
    if (v == kInvalid) return std::nullopt;
    // For "TQ", 19 then 16 make 1232 in 12 bits; shifting by 4 yields 4d and leaves 0. At most 6
    // bits carry over between symbols, so acc cannot overflow.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // "TR" also yields 4d but leaves 1 here, so it is refused.
  if (acc != 0) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) { return encode(data, kStandard, true); }

std::optional<Bytes> base64_decode(std::string_view text) {
  // Padding is mandatory in this form, unlike in base64url_decode, where '=' is not in the table
  // and is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  text.remove_suffix(pad);
  // Exactly the padding that completes the last group: "xx==" or "xxx=", never "x===" or "xxxx=".
  if (!text.empty() && text.size() % 4 != (4 - pad) % 4) return std::nullopt;
  return decode_symbols(text, kStandardTable);
}

std::string base64url_encode(std::span<const std::uint8_t> data) { return encode(data, kUrlSafe, false); }

std::optional<Bytes> base64url_decode(std::string_view text) { return decode_symbols(text, kUrlSafeTable); }

std::string hex_encode(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// Accepts both letter cases, so different texts can decode to the same bytes, unlike base64.
std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace halvo::core
