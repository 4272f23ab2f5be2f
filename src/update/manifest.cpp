/*
 * Applies the field rules to a parsed manifest and builds the URL prefix and key id that checks
 * compare against. validate runs the identity, content, platform and artifact rules in that order
 * and returns the first failure, so the order decides which label a manifest with several faults
 * reports. Platform rules apply only when the manifest names a platform. Signature and current
 * time play no part here; verify handles both around its call to validate.
 */
#include "update/manifest.h"

#include <array>
#include <string>

#include "core/crypto.h"
#include "core/encoding.h"
#include "update/version.h"

namespace halvo::update {

namespace {

// The two platforms the release process has always published for, plus the Linux build's own.
constexpr std::array<std::string_view, 3> kKnownPlatforms = {"macos-universal", "windows-x86_64", "linux-x86_64"};

// The base URL is joined as is, so it must come without a trailing slash or the prefix would hold
// a double one.
std::string artifact_prefix(std::string_view base_url) { return std::string(base_url) + "/updates/desktop/"; }

bool is_known_platform(std::string_view platform) {
  for (std::string_view known : kKnownPlatforms) {
    if (known == platform) return true;
  }
  return false;
}

// Unicode scalar values of text that the JSON reader has already checked to be valid UTF-8.
std::size_t character_count(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C5 9F count as
    // one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Checks the shape only: a manifest without a platform may carry a key such as "linux-arm64" that
// is_known_platform would refuse.
bool is_artifact_key(std::string_view key) {
  if (key.empty() || key.size() > 32) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_lower_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Leaving out "%" matters: an encoded ".." could otherwise slip past the segment check in
// valid_artifact_url.
bool is_url_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

Result<void> validate_identity(const Manifest& m) {
  if (m.schema != 1) return fail_invalid("schema");
  if (m.product != "halvo-desktop" || m.channel != "stable") return fail_invalid("product");
  const auto version = Version::parse(m.version);
  if (!version) return fail_invalid("version");
  const auto minimum = Version::parse(m.minimum_version);
  // Compared as numbers, so a minimum of 1.9.0 is fine for version 1.10.0; equal versions pass
  // too.
  if (!minimum || *minimum > *version) return fail_invalid("minimum_version");
  if (m.sequence == 0) return fail_invalid("sequence");
  return {};
}

Result<void> validate_content(const Manifest& m) {
  // The order test must come first because the subtraction is unsigned: issued_at 2^64-1 with
  // expires_at 5 would wrap to 6 and pass as a short validity.
  if (m.issued_at >= m.expires_at || m.expires_at - m.issued_at > kMaxValiditySeconds) {
    return fail_invalid("expires_at");
  }
  if (character_count(m.notes.tr) > kMaxNotesCharacters || character_count(m.notes.en) > kMaxNotesCharacters) {
    return fail_invalid("notes");
  }
  if (m.artifacts.empty() || m.artifacts.size() > 8) return fail_invalid("artifacts");
  return {};
}

// A manifest bound to one platform may carry only that platform's artifact, and only from the
// directory of the version it announces, so a signed document cannot point one release at another's
// files.
Result<void> validate_platform(const Manifest& m, std::string_view base_url) {
  // Requires platform to be set; validate tests that before calling.
  const std::string& platform = *m.platform;
  if (!manifest_url(platform, base_url)) return fail_invalid("platform");
  if (m.artifacts.size() != 1 || !m.artifacts.contains(platform)) {
    return fail_invalid("platform artifacts");
  }
  // The closing slash keeps version 1.2.3 from matching a directory named 1.2.30. The version is
  // used as written, leading zeros included.
  const std::string expected = artifact_prefix(base_url) + platform + "/" + m.version + "/";
  // A prefix match alone would accept a later ".." segment; validate_artifacts runs next and
  // refuses it.
  if (!m.artifacts.at(platform).url.starts_with(expected)) return fail_invalid("platform artifact url");
  return {};
}

Result<void> validate_artifacts(const Manifest& m, std::string_view base_url) {
  for (const auto& [key, artifact] : m.artifacts) {
    if (!is_artifact_key(key)) return fail_invalid("platform");
    if (!valid_artifact_url(artifact.url, base_url)) return fail_invalid("url");
    if (artifact.size < 1 || artifact.size > kMaxArtifactBytes) return fail_invalid("size");
    if (!is_lower_sha256(artifact.sha256)) return fail_invalid("sha256");
  }
  return {};
}

}  // namespace

Result<void> validate(const Manifest& manifest, std::string_view base_url) {
  if (auto r = validate_identity(manifest); !r) return r;
  if (auto r = validate_content(manifest); !r) return r;
  if (manifest.platform) {
    if (auto r = validate_platform(manifest, base_url); !r) return r;
  }
  return validate_artifacts(manifest, base_url);
}

// validate_platform and verify_for_platform call this only to learn whether the platform is known
// and drop the URL.
Result<std::string> manifest_url(std::string_view platform, std::string_view base_url) {
  if (!is_known_platform(platform)) return fail_invalid("platform");
  return artifact_prefix(base_url) + std::string(platform) + "/stable.json";
}

bool valid_artifact_url(std::string_view url, std::string_view base_url) {
  const std::string prefix = artifact_prefix(base_url);
  if (!url.starts_with(prefix)) return false;
  if (url.size() > kMaxArtifactUrlBytes || url.size() == prefix.size()) return false;
  std::string_view rest = url.substr(prefix.size());
  for (char c : rest) {
    if (!is_url_byte(c)) return false;
  }
  // Checks one segment per pass: "a/b.zip" yields "a", then "b.zip", and ends there. "a//b" and
  // "a/" both produce an empty segment and are refused.
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::string key_id(std::span<const std::uint8_t, 32> public_key) {
  const core::Sha256 digest = core::sha256(public_key);
  return core::hex_encode(std::span<const std::uint8_t>(digest.data(), 8));
}

// The result points into the caller's text and must not outlive it; a URL ending in "/" gives an
// empty name.
std::string_view file_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

}  // namespace halvo::update
