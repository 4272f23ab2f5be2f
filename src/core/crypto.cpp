/*
 * Wraps OpenSSL for hashing, Ed25519 checks and random data, keeping no state of its own between
 * calls. Hashing and random generation end the process when OpenSSL fails, so their callers have
 * no error to handle; the signature check answers false both for a bad signature and for an
 * OpenSSL failure. Buffers, bounded numbers and UUIDs all draw their bytes through random_fill.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace halvo::core {

Sha256 sha256(std::span<const std::uint8_t> data) {
  Sha256 out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    // Only a broken crypto library fails here; a wrong digest would silently break trust checks.
    std::fputs("halvo: SHA-256 failed\n", stderr);
    std::abort();
  }
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> data) { return hex_encode(sha256(data)); }

// OpenSSL selects pure Ed25519 for an ED25519 key with a null digest.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  if (signature.size() != kEd25519SignatureBytes) return false;
  // The unique_ptr owners free the key and the context on every return path below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                                                       key.data(), key.size()),
                                                           &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL may return a negative value on error, which would convert to
  // true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

void random_fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes its count as an int, so a longer span is filled in several rounds.
    std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      std::fputs("halvo: the random generator failed\n", stderr);
      std::abort();
    }
    out = out.subspan(n);
  }
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  random_fill(out);
  return out;
}

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) {
    std::fputs("halvo: random_below called with bound 0\n", stderr);
    std::abort();
  }
  // Values below 2^64 mod bound would make the low results more likely; drawing again removes them.
  const std::uint64_t reject_below = (0 - bound) % bound;
  // For bound 10, 2^64 mod 10 is 6: draws of 0 to 5 are repeated, and the values left spread
  // evenly over the ten remainders.
  for (;;) {
    std::uint64_t v = 0;
    random_fill({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
    if (v >= reject_below) return v % bound;
  }
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  random_fill(b);
  // A byte of 0xff becomes 0x4f here and 0xbf in the next line; the other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = hex_encode(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace halvo::core
