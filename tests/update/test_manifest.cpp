/*
 * Builds the signed manifests that the update tests feed to the verifier. A test takes
 * valid_manifest(), spoils a field if it wants a fault, turns it into text with to_json() and
 * hands that to signed_envelope(), which signs it with a TestKey. envelope_text() takes its three
 * strings as they come, so a test can also combine values that do not belong together.
 */
#include "update/test_manifest.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "update/verify.h"

namespace halvo::update::testing {

TestKey::TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
  // Throwing here means a constructed TestKey holds a key, so the other methods use key_ without
  // testing it.
  if (!key_) throw std::runtime_error("Ed25519 key generation failed");
}

std::array<std::uint8_t, 32> TestKey::public_key() const {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != 32) {
    throw std::runtime_error("raw public key unavailable");
  }
  return raw;
}

std::string TestKey::public_base64() const { return core::base64_encode(public_key()); }

std::string TestKey::id() const { return key_id(public_key()); }

core::Bytes TestKey::sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  core::Bytes signature(64);
  std::size_t length = signature.size();
  // The digest stays null because Ed25519 does its own hashing, and OpenSSL signs with it only in
  // one shot, not through update and final calls.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

std::string artifact_url(std::string_view platform, std::string_view version, std::string_view file) {
  return std::string(build::kBaseUrl) + "/updates/desktop/" + std::string(platform) + "/" + std::string(version) + "/" +
         std::string(file);
}

Manifest valid_manifest() {
  Manifest m;
  m.schema = 1;
  m.product = "halvo-desktop";
  m.channel = "stable";
  m.platform = "macos-universal";
  m.sequence = 7;
  m.issued_at = kIssuedAt;
  // 30 days are 2,592,000 seconds, which puts the expiry at 1,702,592,000.
  m.expires_at = kIssuedAt + 30 * 86'400;
  m.version = "1.2.3";
  m.minimum_version = "1.0.0";
  m.notes = {"Hata düzeltmeleri.", "Bug fixes."};
  m.artifacts["macos-universal"] = {artifact_url("macos-universal", "1.2.3", "Halvo-1.2.3.zip"), 1'234,
                                    std::string(64, 'a')};
  return m;
}

std::string to_json(const Manifest& m) {
  nlohmann::ordered_json j;
  j["schema"] = m.schema;
  j["product"] = m.product;
  j["channel"] = m.channel;
  // An unset platform leaves the member out instead of writing null.
  if (m.platform) j["platform"] = *m.platform;
  j["sequence"] = m.sequence;
  j["issued_at"] = m.issued_at;
  j["expires_at"] = m.expires_at;
  j["version"] = m.version;
  j["minimum_version"] = m.minimum_version;
  j["notes"] = {{"tr", m.notes.tr}, {"en", m.notes.en}};
  // Set before the loop so that a manifest without artifacts still writes an empty object.
  j["artifacts"] = nlohmann::ordered_json::object();
  for (const auto& [platform, a] : m.artifacts) {
    j["artifacts"][platform] = {{"url", a.url}, {"size", a.size}, {"sha256", a.sha256}};
  }
  return j.dump();
}

std::string envelope_text(std::string_view key_id, std::string_view payload_b64, std::string_view signature_b64) {
  nlohmann::ordered_json j;
  j["key_id"] = key_id;
  j["payload"] = payload_b64;
  j["signature"] = signature_b64;
  return j.dump();
}

std::string signed_envelope(const TestKey& key, std::string_view payload) {
  // The signature covers the labelled raw payload, not its base64 text.
  const core::Bytes signature = key.sign(signed_message(core::as_bytes(payload)));
  return envelope_text(key.id(), core::base64_encode(core::as_bytes(payload)), core::base64_encode(signature));
}

}  // namespace halvo::update::testing
