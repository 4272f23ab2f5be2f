#pragma once
// Release versions: exactly three dot-separated numbers of one to five ASCII digits each.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::update {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // Leading zeros are allowed ("01.2.3" is 1.2.3); signs, suffixes, empty parts, a fourth part or a
  // sixth digit give nothing.
  static std::optional<Version> parse(std::string_view text);

  std::string to_string() const;  // "major.minor.patch" without leading zeros

  // Numeric order by major, then minor, then patch.
  friend auto operator<=>(const Version&, const Version&) = default;
};

}  // namespace halvo::update
