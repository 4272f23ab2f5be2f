// settings.json as a damaged disk or a hand edit may leave it. A record that parses must write out to
// a text that parses back to the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/settings/settings.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = halvo::settings::Settings::parse(text);
  if (!settings) return 0;
  auto again = halvo::settings::Settings::parse(settings->to_json());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *settings);
  return 0;
}
