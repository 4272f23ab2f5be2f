#pragma once
// The signature file of an application bundle, `Contents/_CodeSignature/signature`: a JSON object
// whose `payload` is the Base64 of a listing (signing identifier, team id, the signer's public key
// and every other file, directory and symbolic link of the bundle) and whose `signature` is an
// Ed25519 signature over a context label, one zero byte and those payload bytes. The signer's key is
// inside the signed listing, so the file proves itself intact; whether that key is trusted is a
// separate question (`assess`).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/error.h"

namespace halvo::install {

inline constexpr std::string_view kSignatureDir = "Contents/_CodeSignature";
inline constexpr std::string_view kSignatureFile = "Contents/_CodeSignature/signature";
inline constexpr std::string_view kSignatureContext = "halvo-desktop-bundle-signature-v1";

struct BundleEntry {
  enum class Type { File, Directory, Link };
  std::string path;  // relative to the bundle, "/"-separated
  Type type = Type::File;
  unsigned mode = 0;       // permission bits (files and directories)
  std::uint64_t size = 0;  // files
  std::string sha256;      // files: 64 lower-case hex digits
  std::string target;      // links: the link's text

  bool operator==(const BundleEntry&) const = default;
};

using PublicKey = core::Ed25519PublicKey;

struct Listing {
  std::string identifier;
  std::string team_id;
  PublicKey key{};
  std::vector<BundleEntry> entries;  // sorted by path
};

// Whether a bundle entry of this mode lets its group or others write it: another user could then
// change the program after it was checked. Such an entry is never signed nor accepted.
inline bool others_may_write(unsigned mode) { return (mode & 022) != 0; }

// Every file, directory and link below `bundle` except the signature file and its directory, sorted
// by path. Refuses what a bundle may not hold: device files, sockets and pipes, absolute links, links
// whose target leaves the bundle, and files or directories writable by group or others.
core::Result<std::vector<BundleEntry>> scan_bundle(const std::filesystem::path& bundle);

// Whether a symbolic link at `link_path` (relative to the bundle, whose parents are real directories)
// with the text `target` resolves inside the bundle. Only a leading run of ".." is allowed, never
// deeper than the link's own directory: a ".." after a name could climb out of the bundle through
// another link that points to a shallower place.
bool link_target_inside(std::string_view link_path, std::string_view target);

// Refuses a listing that lets group or others write any entry, and a signature directory or file on
// disk that they may write. Reading a signature (for its team) does not refuse these; accepting a
// bundle does.
core::Result<void> refuse_loose_modes(const std::filesystem::path& bundle, const Listing& listing);

// The exact bytes that are Base64-encoded into `payload`.
std::string encode_listing(const Listing& listing);

// Builds the signature file's text; `sign` returns the 64-byte Ed25519 signature of its argument.
using Signer = std::function<core::Result<core::Bytes>(std::span<const std::uint8_t>)>;
core::Result<std::string> make_signature_file(const Listing& listing, const Signer& sign);

// Reads the bundle's signature file and checks its Ed25519 signature with the key it names. Says
// nothing about whether the files still match the listing.
core::Result<Listing> read_signature(const std::filesystem::path& bundle);

// The message an Ed25519 signature of a listing covers: the context label, a zero byte, the payload.
core::Bytes signed_listing_message(std::string_view payload);

}  // namespace halvo::install
