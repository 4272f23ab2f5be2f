// The TXT record of the announcement over any property map: either a refusal, or a record whose
// length-prefixed entries are exactly the map's "key=value" pairs in key order.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/announce/properties.h"
#include "fuzz_check.h"

namespace an = halvo::announce;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)an::instance_name(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider input(data, size);
  an::Properties properties;
  while (input.remaining_bytes() > 0) {
    std::string key = input.ConsumeRandomLengthString(300);
    properties[std::move(key)] = input.ConsumeRandomLengthString(300);
  }
  auto record = an::encode_txt(properties);
  if (!record) return 0;
  if (properties.empty()) {
    FUZZ_CHECK(record->size() == 1 && (*record)[0] == 0);
    return 0;
  }
  std::size_t at = 0;
  for (const auto& [key, value] : properties) {
    FUZZ_CHECK(at < record->size());
    const std::size_t length = (*record)[at++];
    FUZZ_CHECK(length == key.size() + 1 + value.size() && at + length <= record->size());
    const std::string entry(record->begin() + static_cast<std::ptrdiff_t>(at),
                            record->begin() + static_cast<std::ptrdiff_t>(at + length));
    FUZZ_CHECK(entry == key + "=" + value);
    at += length;
  }
  FUZZ_CHECK(at == record->size());
  return 0;
}
