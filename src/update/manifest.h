#pragma once
// The signed update document and the rules a trusted manifest must satisfy. Everything here is a pure
// function of its arguments: no file, network or clock access, so any thread may call it.
//
// Every operation that depends on the update server takes its base URL last, defaulting to this
// build's; the publisher's tool and tests can point the same rules at another server.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/build_config.h"
#include "update/error.h"

namespace halvo::update {

// The outer JSON object as received: which key signed it, and the manifest bytes with their signature.
struct Envelope {
  std::string key_id;
  std::string payload;    // standard Base64 of the manifest JSON bytes
  std::string signature;  // standard Base64 of a 64-byte Ed25519 signature
};

struct Notes {
  std::string tr;
  std::string en;
};

struct Artifact {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string product;
  std::string channel;
  std::optional<std::string> platform;
  std::uint64_t sequence = 0;
  std::uint64_t issued_at = 0;   // Unix seconds
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string version;           // as written; parse with Version::parse
  std::string minimum_version;
  Notes notes;
  // Keyed by platform name; std::map gives the ascending byte order in which the rules visit it.
  std::map<std::string, Artifact> artifacts;
};

inline constexpr std::uint64_t kMaxEnvelopeBytes = 65'536;
inline constexpr std::uint64_t kMaxValiditySeconds = 34'560'000;  // 400 days
inline constexpr std::size_t kMaxNotesCharacters = 2'000;
inline constexpr std::uint64_t kMaxArtifactBytes = 268'435'456;  // 256 MiB
inline constexpr std::size_t kMaxArtifactUrlBytes = 512;

// Checks every field rule in a fixed order and names the first field that breaks one.
Result<void> validate(const Manifest& manifest, std::string_view base_url = build::kBaseUrl);

// The manifest location of a known platform, else Invalid "platform".
Result<std::string> manifest_url(std::string_view platform, std::string_view base_url = build::kBaseUrl);

// Whether `url` lies under the server's artifact prefix in a plain, traversal-free form.
bool valid_artifact_url(std::string_view url, std::string_view base_url = build::kBaseUrl);

// The first 8 bytes of the SHA-256 of a raw 32-byte public key, as 16 lower-case hex digits.
std::string key_id(std::span<const std::uint8_t, 32> public_key);

// The text after the last "/" of a URL, or the whole text when it holds none.
std::string_view file_name(std::string_view url);

}  // namespace halvo::update
