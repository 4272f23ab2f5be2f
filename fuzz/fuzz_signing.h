#pragma once
// The manifest fuzzer's own Ed25519 key pair, derived from a fixed seed so that the seeds in
// corpus/fuzz_manifest stay valid across runs. It signs nothing outside the fuzzers.

#include <string>
#include <string_view>

namespace halvo::fuzz {

// Standard Base64 of the raw public key, for verify's trusted keys.
const std::string& fuzz_public_key();

// `payload` signed over the update context label and wrapped in an envelope that names the key.
std::string fuzz_signed_envelope(std::string_view payload);

}  // namespace halvo::fuzz
