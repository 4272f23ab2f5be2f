#pragma once
// Signed update feeds for tests: a signing key (fresh, or the PEM file a test build of the agent
// trusts), releases described by their fields, and the paths under which the feed server serves them.

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "update/build_config.h"
#include "update/manifest.h"

namespace halvo::testutil {

class SigningKey {
 public:
  static SigningKey generate();
  static SigningKey from_pem(const std::filesystem::path& pem);

  std::string public_base64() const;
  std::string id() const;
  // The envelope of `payload`: signed over the context label, one zero byte and the payload.
  std::string envelope(const std::string& payload) const;

 private:
  explicit SigningKey(EVP_PKEY* key) : key_(key, &EVP_PKEY_free) {}
  std::shared_ptr<EVP_PKEY> key_;
};

inline constexpr std::uint64_t kIssued = 1'800'000'000;

struct Release {
  std::string version = "9.0.0";
  std::string minimum_version = "0.0.1";
  std::uint64_t sequence = 1;
  std::uint64_t issued_at = kIssued;
  std::uint64_t expires_at = kIssued + 30 * 86'400;
  std::string platform{update::build::kPlatform};
  std::string file = "Halvo.zip";
  std::uint64_t size = 1'000;
  std::string sha256 = std::string(64, 'a');
  std::string notes_tr = "Yenilikler";
  std::string notes_en = "What's new";
};

std::string manifest_path(const std::string& platform = std::string(update::build::kPlatform));
std::string artifact_path_of(const Release& release);
update::Manifest manifest_of(const Release& release, const std::string& base_url);
// The signed envelope of the release's manifest for a server at `base_url`.
std::string signed_feed(const SigningKey& key, const Release& release, const std::string& base_url);

}  // namespace halvo::testutil
