#pragma once
// The release-signing key as the publisher holds it: an Ed25519 private key in a PKCS#8 PEM file, the
// form `openssl genpkey -algorithm ed25519` writes, so keys can move between this tool and OpenSSL.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/encoding.h"
#include "core/error.h"

namespace halvo::manifest_tool {

class SigningKey {
 public:
  static core::Result<SigningKey> generate();
  // Refuses files that do not hold an Ed25519 private key.
  static core::Result<SigningKey> load(const std::filesystem::path& pem_file);

  // Writes the private key to `path` (mode 0600; an existing file is never overwritten) and the
  // public key, as standard Base64 of its 32 raw bytes and a newline, to `path` + ".pub".
  core::Result<void> save(const std::filesystem::path& path) const;

  std::array<std::uint8_t, 32> public_key() const;
  // A pure Ed25519 signature (64 bytes) over `message`.
  core::Result<core::Bytes> sign(std::span<const std::uint8_t> message) const;

 private:
  using Handle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  explicit SigningKey(Handle key) : key_(std::move(key)) {}
  Handle key_;
};

}  // namespace halvo::manifest_tool
