// identity.json as a damaged disk may leave it, loaded the way the start-up loads it: with the key in
// the credential store. The store refuses writes, so an identity that would be replaced fails fast
// instead of generating a new key pair for every input; the checks below hold either way.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/trust/identity.h"
#include "fakes/memory_credential_store.h"
#include "fuzz_check.h"
#include "fuzz_temp_dir.h"
#include "identity_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  halvo::fuzz::put_file("identity.json", text);
  halvo::fakes::MemoryCredentialStore credentials;
  const auto key = halvo::trust::private_key_credential();
  credentials.items[{key.service, key.account}] = std::string(halvo::fuzz::kIdentityKeyBase64);
  credentials.fail_writes = true;
  auto identity = halvo::trust::Identity::open(halvo::fuzz::temp_dir(), credentials, std::nullopt);
  if (identity) {
    FUZZ_CHECK(identity->fingerprint == halvo::trust::fingerprint(identity->cert_der));
    FUZZ_CHECK(credentials.writes() == 0);  // a success never came from a replacement
  }
  return 0;
}
