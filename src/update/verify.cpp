#include "update/verify.h"

#include <array>
#include <optional>

#include "core/crypto.h"
#include "update/document.h"

namespace halvo::update {

namespace {

using PublicKey = core::Ed25519PublicKey;

// The first trusted entry whose key id equals the envelope's, compared byte for byte (so an id written
// in upper case never matches).
std::optional<PublicKey> find_key(std::string_view id, std::span<const std::string_view> trusted_keys) {
  for (std::string_view entry : trusted_keys) {
    const auto raw = core::base64_decode(entry);
    if (!raw || raw->size() != 32) continue;
    PublicKey key;
    std::copy(raw->begin(), raw->end(), key.begin());
    if (key_id(key) == id) return key;
  }
  return std::nullopt;
}

// Steps that end with the payload bytes whose signature has been checked.
Result<core::Bytes> authenticated_payload(std::string_view bytes, std::span<const std::string_view> trusted_keys) {
  const auto envelope = parse_envelope(bytes);
  if (!envelope) return tl::unexpected(envelope.error());
  const auto key = find_key(envelope->key_id, trusted_keys);
  if (!key) return fail(ErrorKind::UntrustedKey);
  auto payload = core::base64_decode(envelope->payload);
  if (!payload) return fail(ErrorKind::Malformed);
  const auto signature = core::base64_decode(envelope->signature);
  if (!signature || signature->size() != 64) return fail(ErrorKind::Malformed);
  if (!core::ed25519_verify(*key, *signature, signed_message(*payload))) return fail(ErrorKind::BadSignature);
  return std::move(*payload);
}

}  // namespace

core::Bytes signed_message(std::span<const std::uint8_t> payload, std::string_view context_label) {
  core::Bytes message(context_label.begin(), context_label.end());
  message.push_back(0);
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

Result<Manifest> verify(std::string_view bytes, std::span<const std::string_view> trusted_keys, std::uint64_t now,
                        bool check_expiry, std::string_view base_url) {
  // Checked before any parsing so the JSON reader and the Base64 decoder never see more.
  if (bytes.size() > kMaxEnvelopeBytes) return fail(ErrorKind::TooLarge);
  const auto payload = authenticated_payload(bytes, trusted_keys);
  if (!payload) return tl::unexpected(payload.error());
  // The signed bytes are parsed as they are; nothing is re-encoded between checking and reading.
  const std::string_view text(reinterpret_cast<const char*>(payload->data()), payload->size());
  auto manifest = parse_manifest(text);
  if (!manifest) return manifest;
  if (auto valid = validate(*manifest, base_url); !valid) return tl::unexpected(valid.error());
  if (check_expiry && now > manifest->expires_at) return fail(ErrorKind::Expired);
  return manifest;
}

Result<Manifest> verify_for_platform(std::string_view bytes, std::span<const std::string_view> trusted_keys,
                                     std::uint64_t now, bool check_expiry, std::string_view platform,
                                     std::string_view base_url) {
  if (!manifest_url(platform, base_url)) return fail_invalid("platform");
  auto manifest = verify(bytes, trusted_keys, now, check_expiry, base_url);
  if (!manifest) return manifest;
  if (manifest->platform != platform) return fail_invalid("platform");
  return manifest;
}

}  // namespace halvo::update
