#pragma once
// Turning the bytes of a signed update document into a trusted Manifest, or one Error. The caller
// passes the current time; nothing here reads a clock, a file or the network.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/encoding.h"
#include "update/build_config.h"
#include "update/error.h"
#include "update/manifest.h"

namespace halvo::update {

// This build's trusted keys, for passing as `trusted_keys`.
inline constexpr std::span<const std::string_view> kTrustedKeys = build::kTrustedKeys;

// Checks size, envelope shape, signer, signature, manifest shape, field rules and, when
// `check_expiry` is set, that `now` (Unix seconds) is not past `expires_at`, stopping at the first
// failure. `trusted_keys` holds standard Base64 of raw 32-byte Ed25519 public keys, tried in order;
// entries that do not decode to 32 bytes are skipped.
Result<Manifest> verify(std::string_view envelope, std::span<const std::string_view> trusted_keys, std::uint64_t now,
                        bool check_expiry, std::string_view base_url = build::kBaseUrl);

// verify, bound to one platform: an unknown platform is refused before the input is looked at, and the
// manifest must name that same platform.
Result<Manifest> verify_for_platform(std::string_view envelope, std::span<const std::string_view> trusted_keys,
                                     std::uint64_t now, bool check_expiry, std::string_view platform,
                                     std::string_view base_url = build::kBaseUrl);

// The exact bytes an Ed25519 signature covers: the context label, one zero byte, then the payload
// unchanged. The publisher signs the same bytes.
core::Bytes signed_message(std::span<const std::uint8_t> payload,
                           std::string_view context_label = build::kContextLabel);

}  // namespace halvo::update
