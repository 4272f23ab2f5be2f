// The update manifest as the update server (or anyone between it and us) may send it. The first byte
// chooses the layer: 0 hands the rest to verification as the whole signed document, anything else
// signs the rest with the fuzzers' trusted key first, so that the manifest's own rules are reached
// and not only the envelope and signature checks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_signing.h"
#include "update/verify.h"

namespace up = halvo::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string document = data[0] == 0 ? std::string(rest) : halvo::fuzz::fuzz_signed_envelope(rest);
  const std::array<std::string_view, 2> trusted{"not a key", halvo::fuzz::fuzz_public_key()};
  // Seeds are issued in late 2023: "now" within their validity exercises the expiry check both ways.
  const std::uint64_t now = 1'700'000'000 + (size % 64) * 86'400;
  for (std::string_view platform : {"linux-x86_64", "macos-universal", "windows-x86_64", "amiga"}) {
    auto manifest = up::verify_for_platform(document, trusted, now, data[0] & 1, platform);
    if (manifest) {
      FUZZ_CHECK(manifest->platform.value_or(std::string(platform)) == platform);
      FUZZ_CHECK(up::validate(*manifest).has_value());
    }
  }
  return 0;
}
