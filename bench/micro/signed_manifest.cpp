/*
 * Generates an Ed25519 key, signs a release manifest with it and wraps payload and signature in an
 * outer JSON document. The signature covers update::signed_message of the payload bytes, not their
 * Base64 form, so one payload string must feed both the signing and the envelope. The key is new
 * on each call, so the public key and signature change while the payload stays the same.
 */
#include "micro/signed_manifest.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "core/encoding.h"
#include "update/build_config.h"
#include "update/manifest.h"
#include "update/verify.h"

namespace halvo::bench {
namespace {

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
constexpr std::uint64_t kIssuedAt = 1'700'000'000;

std::array<std::uint8_t, 32> public_key(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> raw{};
  // Passed in as the buffer's capacity and set by OpenSSL to the bytes written, hence the check
  // afterwards.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) {
    throw std::runtime_error("no raw Ed25519 public key");
  }
  return raw;
}

core::Bytes sign(EVP_PKEY* key, std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  core::Bytes signature(64);
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing, and the message is signed in
  // one call. The context is tested first, before anything uses it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

// A typical release: one artifact, notes in both languages, valid for 30 days.
std::string manifest_json() {
  const std::string base(update::build::kBaseUrl);
  const std::string platform(update::build::kPlatform);
  const std::string url = base + "/updates/desktop/" + platform + "/1.2.3/Halvo-1.2.3.zip";
  // The pieces are joined without escaping, so none may hold a quote or backslash. Expiry is
  // 1,700,000,000 + 30 * 86,400 = 1,702,592,000.
  return R"({"schema":1,"product":"halvo-desktop","channel":"stable","platform":")" + platform +
         R"(","sequence":7,"issued_at":)" + std::to_string(kIssuedAt) + R"(,"expires_at":)" +
         std::to_string(kIssuedAt + 30 * 86'400) +
         R"(,"version":"1.2.3","minimum_version":"1.0.0","notes":{"tr":"Hata düzeltmeleri.","en":"Bug fixes."},)" +
         R"("artifacts":{")" + platform + R"(":{"url":")" + url + R"(","size":1234,"sha256":")" + std::string(64, 'a') +
         R"("}}})";
}

}  // namespace

SignedManifest signed_manifest() {
  KeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  const auto raw = public_key(key.get());
  const std::string payload = manifest_json();
  const core::Bytes signature = sign(key.get(), update::signed_message(core::as_bytes(payload)));
  SignedManifest out;
  // Base64 has no characters that JSON must escape, so the payload's own quotes cannot break the
  // outer document.
  out.envelope = R"({"key_id":")" + update::key_id(raw) + R"(","payload":")" +
                 core::base64_encode(core::as_bytes(payload)) + R"(","signature":")" + core::base64_encode(signature) +
                 R"("})";
  out.public_key = core::base64_encode(raw);
  // One hour after issue, well inside the 30 days.
  out.now = kIssuedAt + 3600;
  return out;
}

}  // namespace halvo::bench
