/*
 * Turns a release described by its fields into the signed text a feed would serve. `signed_feed`
 * runs the chain: `manifest_of` fills in the manifest, it is written as JSON, and `envelope` signs
 * that text and wraps it with the key id. The path helpers are shared with whoever serves the
 * files, so the URL inside the manifest and the served path agree.
 */
#include "updater/feed.h"

#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "core/encoding.h"
#include "update/test_manifest.h"
#include "update/verify.h"

namespace halvo::testutil {

SigningKey SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw std::runtime_error("Ed25519 key generation failed");
  // The raw key passes into a shared pointer that frees it, so copies of a `SigningKey` share one
  // key.
  return SigningKey(key);
}

SigningKey SigningKey::from_pem(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("cannot open " + pem.string());
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  // Closing before the result is tested keeps the file from staying open when the PEM cannot be
  // read.
  std::fclose(f);
  if (key == nullptr) throw std::runtime_error("cannot read " + pem.string());
  return SigningKey(key);
}

std::string SigningKey::public_base64() const {
  std::array<std::uint8_t, 32> raw{};
  // Holds the buffer size going in and the number of bytes written coming out; an Ed25519 public
  // key fills all 32.
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
  return core::base64_encode(raw);
}

std::string SigningKey::id() const {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
  return update::key_id(raw);
}

std::string SigningKey::envelope(const std::string& payload) const {
  const core::Bytes message = update::signed_message(core::as_bytes(payload));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  core::Bytes signature(64);
  std::size_t length = signature.size();
  // No digest is named because Ed25519 hashes internally and signs the message in one call. The
  // signature covers `message`, while the envelope carries the bare payload, so a verifier has to
  // rebuild the message from it.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return update::testing::envelope_text(id(), core::base64_encode(core::as_bytes(payload)),
                                        core::base64_encode(signature));
}

std::string manifest_path(const std::string& platform) { return "/updates/desktop/" + platform + "/stable.json"; }

std::string artifact_path_of(const Release& release) {
  return "/updates/desktop/" + release.platform + "/" + release.version + "/" + release.file;
}

update::Manifest manifest_of(const Release& release, const std::string& base_url) {
  update::Manifest m;
  m.schema = 1;
  m.product = "halvo-desktop";
  m.channel = "stable";
  m.platform = release.platform;
  m.sequence = release.sequence;
  m.issued_at = release.issued_at;
  m.expires_at = release.expires_at;
  m.version = release.version;
  m.minimum_version = release.minimum_version;
  m.notes = {release.notes_tr, release.notes_en};
  // Size and hash are copied as given. The defaults of `Release` describe no real file, so a test
  // that downloads must set both.
  m.artifacts[release.platform] = {base_url + artifact_path_of(release), release.size, release.sha256};
  return m;
}

std::string signed_feed(const SigningKey& key, const Release& release, const std::string& base_url) {
  return key.envelope(update::testing::to_json(manifest_of(release, base_url)));
}

}  // namespace halvo::testutil
