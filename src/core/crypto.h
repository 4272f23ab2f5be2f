#pragma once
// Digests, Ed25519 signature checks and randomness from OpenSSL. The random generator is the operating system-seeded CSPRNG.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/encoding.h"

namespace halvo::core {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::span<const std::uint8_t> data);
std::string sha256_hex(std::span<const std::uint8_t> data);  // 64 lower-case hex characters

// Fills `out` from the CSPRNG; aborts the process if the generator fails (there is no safe fallback).
void random_fill(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t n);
// Uniform in [0, bound) without modulo bias; bound > 0.
std::uint64_t random_below(std::uint64_t bound);

// A random (version 4) UUID in lower-case canonical text form: 8-4-4-4-12 hex digits.
std::string uuid_v4();

// Pure Ed25519 (no pre-hash) over `message`. A signature that is not exactly 64 bytes is refused before
// OpenSSL sees it.
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message);

// Compares in time that depends only on the lengths, not on where the contents differ.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace halvo::core
