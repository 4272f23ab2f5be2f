/*
 * Converts release versions between text and three numbers. Parsing cuts the text at each dot and
 * hands every piece to parse_part; one bad piece fails the whole parse, so no partly filled
 * Version is returned.
 */
#include "update/version.h"

#include <array>

namespace halvo::update {

namespace {

// Five digits keep every part far below 2^32, so no overflow check is needed.
constexpr std::size_t kMaxDigits = 5;

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.empty() || part.size() > kMaxDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  std::array<std::uint32_t, 3> parts{};
  std::size_t index = 0;
  while (true) {
    if (index == parts.size()) return std::nullopt;  // a fourth part
    const std::size_t dot = text.find('.');
    const auto value = parse_part(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[index++] = *value;
    if (dot == std::string_view::npos) break;
    // After "1.2." this leaves an empty text, which parse_part refuses on the next pass.
    text.remove_prefix(dot + 1);
  }
  // Catches too few parts: "1.2" leaves the loop with index 2.
  if (index != parts.size()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

std::string Version::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace halvo::update
