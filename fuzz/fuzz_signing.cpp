/*
 * Turns a payload into a signed update document with a key pair made in the process. What gets
 * signed is the message update::signed_message builds from the payload, while the envelope carries
 * the bare payload in Base64. The envelope's key id and the exported public key both derive from
 * the one cached key, so they always match. Any OpenSSL failure aborts.
 */
#include "fuzz_signing.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "update/manifest.h"
#include "update/verify.h"

namespace halvo::fuzz {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

const Key& key() {
  // Built on the first call and then shared; the seed bytes run 0x5a, 0x5b, 0x58 and so on.
  static const Key key = [] {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x5a ^ i);
    Key made(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
    if (!made) std::abort();
    return made;
  }();
  return key;
}

std::array<std::uint8_t, 32> public_raw() {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key().get(), raw.data(), &length) != 1 || length != raw.size()) std::abort();
  return raw;
}

core::Bytes sign(std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  core::Bytes signature(64);
  std::size_t length = signature.size();
  // No digest is named because Ed25519 does its own hashing; its signatures are always 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key().get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    std::abort();
  }
  return signature;
}

}  // namespace

const std::string& fuzz_public_key() {
  static const std::string encoded = core::base64_encode(public_raw());
  return encoded;
}

std::string fuzz_signed_envelope(std::string_view payload) {
  const auto bytes = core::as_bytes(payload);
  nlohmann::ordered_json envelope;
  envelope["key_id"] = update::key_id(public_raw());
  envelope["payload"] = core::base64_encode(bytes);
  envelope["signature"] = core::base64_encode(sign(update::signed_message(bytes)));
  return envelope.dump();
}

}  // namespace halvo::fuzz
