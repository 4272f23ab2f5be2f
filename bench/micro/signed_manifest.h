#pragma once
// A signed update document that passes every rule, made with a key of its own, for timing the
// agent's verification of a manifest.

#include <cstdint>
#include <string>

namespace halvo::bench {

struct SignedManifest {
  std::string envelope;    // the document as downloaded
  std::string public_key;  // standard Base64 of the signer's raw Ed25519 public key
  std::uint64_t now = 0;   // a time (Unix seconds) at which the manifest is valid
};

SignedManifest signed_manifest();

}  // namespace halvo::bench
