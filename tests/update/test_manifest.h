#pragma once
// Test material for manifest verification: Ed25519 key pairs and signatures made directly with
// OpenSSL (independent of the publisher's tool), and a manifest that passes every rule.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/encoding.h"
#include "update/manifest.h"

namespace halvo::update::testing {

class TestKey {
 public:
  TestKey();  // a fresh Ed25519 key pair

  std::array<std::uint8_t, 32> public_key() const;
  std::string public_base64() const;
  std::string id() const;  // key_id of the public key
  core::Bytes sign(std::span<const std::uint8_t> message) const;

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Valid for this build's base URL: platform "macos-universal", version 1.2.3, one artifact,
// issued at kIssuedAt and valid for 30 days.
inline constexpr std::uint64_t kIssuedAt = 1'700'000'000;
Manifest valid_manifest();
std::string artifact_url(std::string_view platform, std::string_view version, std::string_view file);

std::string to_json(const Manifest& manifest);

// An envelope JSON text with the given members.
std::string envelope_text(std::string_view key_id, std::string_view payload_b64, std::string_view signature_b64);
// Signs `payload` with the context label and wraps it in an envelope naming `key`.
std::string signed_envelope(const TestKey& key, std::string_view payload);

}  // namespace halvo::update::testing
