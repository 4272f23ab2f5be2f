#pragma once
// Application bundles, archives and manifests made by tests: a Halvo.app whose executable is a small
// shell script that answers the self-test with a chosen version and records how it was started,
// signed with the real signing tool, zipped with libarchive.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace halvo::testing {

// The keys a test build trusts (made at configure time in the build tree).
std::filesystem::path team_key();
std::filesystem::path feed_key();
// A fresh Ed25519 key that no build trusts, written into `dir`.
std::filesystem::path untrusted_key(const std::filesystem::path& dir);

inline constexpr const char* kTeam = "TEAMA12345";

struct BundleContent {
  std::string version = "0.1.13";
  // Appended to the script after the self-test answer; runs for every other start. $0 is the
  // executable, "$@" the arguments.
  std::string body = "exit 0";
  // What the script does for "--update-self-test"; by default it prints the version.
  std::optional<std::string> self_test = std::nullopt;
};

// Writes <dir>/Halvo.app with Contents/Info.plist, Contents/MacOS/halvo (the script),
// Contents/Resources/{page.html, link -> page.html}.
std::filesystem::path make_bundle(const std::filesystem::path& dir, const BundleContent& content);
// Signs with `halvo-manifest sign-bundle`; true on success.
bool sign_bundle(const std::filesystem::path& bundle, const std::filesystem::path& key,
                 const std::string& team = kTeam);

struct ZipEntry {
  enum class Type { File, Directory, Link, Fifo, Device };
  std::string name;
  Type type = Type::File;
  std::string data = "";  // file content, or link target
  unsigned mode = 0644;
};
// Writes the entries as a ZIP archive, in order.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);
// The entries for everything below `root`, named relative to root's parent (so the top-level entry
// is root's own name).
std::vector<ZipEntry> entries_of(const std::filesystem::path& root);

// A signed manifest envelope offering `version` for this build's platform, written to `path`.
void write_manifest(const std::filesystem::path& path, const std::string& version, std::uint64_t sequence = 5);

// The signed envelope offering `version` at `base_url`, whose artifact `name` has `size` and `sha256`.
std::string signed_manifest(const std::string& version, std::uint64_t sequence, const std::string& base_url,
                            const std::string& name, std::uint64_t size, const std::string& sha256);

// Runs a program (no shell) and returns its exit status, -1 when it did not run.
int run(const std::vector<std::string>& argv);
void write_text(const std::filesystem::path& path, const std::string& text, unsigned mode = 0644);

}  // namespace halvo::testing
