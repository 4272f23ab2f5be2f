// The Linux stand-in for the platform's code signature: the bundle's own signature file, checked
// against the files on disk, with the build's trusted team keys in place of the system's policy.

#include <algorithm>
#include <vector>

#include "agent/install/bundle_signature.h"
#include "agent/install/code_signing.h"
#include "core/encoding.h"
#include "core/files.h"

namespace halvo::install {

namespace {

// Equal, or the listed entry as extraction under this process's umask leaves it: a user whose umask
// withholds more than the publisher's still gets a bundle that verifies.
bool same_entry(const BundleEntry& listed, const BundleEntry& found, unsigned mask) {
  if (listed == found) return true;
  BundleEntry masked = listed;
  masked.mode &= ~mask;
  return masked == found;
}

// The first difference between what the signature lists and what the bundle holds.
core::Result<void> compare(const std::vector<BundleEntry>& listed, const std::vector<BundleEntry>& found) {
  const unsigned mask = core::file_creation_mask();
  auto l = listed.begin();
  auto f = found.begin();
  while (l != listed.end() || f != found.end()) {
    if (f == found.end() || (l != listed.end() && l->path < f->path)) {
      return core::fail(core::ErrorKind::Other, "file missing from the bundle: " + l->path);
    }
    if (l == listed.end() || f->path < l->path) {
      return core::fail(core::ErrorKind::Other, "file not covered by the signature: " + f->path);
    }
    if (!same_entry(*l, *f, mask)) return core::fail(core::ErrorKind::Other, "file modified: " + f->path);
    ++l;
    ++f;
  }
  return {};
}

class SignatureFileCodeSigning final : public CodeSigning {
 public:
  explicit SignatureFileCodeSigning(std::span<const std::string_view> keys) {
    for (std::string_view key : keys) {
      const auto raw = core::base64_decode(key);
      if (!raw || raw->size() != 32) continue;
      PublicKey k{};
      std::copy(raw->begin(), raw->end(), k.begin());
      trusted_.push_back(k);
    }
  }

  std::optional<std::string> team_id(const std::filesystem::path& bundle) override {
    auto listing = read_signature(bundle);
    if (!listing || !is_team_id(listing->team_id)) return std::nullopt;
    return listing->team_id;
  }

  core::Result<void> verify(const std::filesystem::path& bundle,
                            const std::optional<Requirement>& requirement) override {
    auto listing = read_signature(bundle);
    if (!listing) return core::fail(listing.error());
    if (requirement && (listing->identifier != requirement->identifier || listing->team_id != requirement->team_id)) {
      return core::fail(core::ErrorKind::Other, "bundle does not satisfy the code requirement");
    }
    if (auto loose = refuse_loose_modes(bundle, *listing); !loose) return loose;
    auto found = scan_bundle(bundle);
    if (!found) return core::fail(found.error());
    return compare(listing->entries, *found);
  }

  core::Result<void> assess(const std::filesystem::path& bundle) override {
    auto listing = read_signature(bundle);
    if (!listing) return core::fail(listing.error());
    if (std::find(trusted_.begin(), trusted_.end(), listing->key) == trusted_.end()) {
      return core::fail(core::ErrorKind::Other, "bundle is signed by an untrusted key");
    }
    return {};
  }

 private:
  std::vector<PublicKey> trusted_;
};

}  // namespace

std::unique_ptr<CodeSigning> signature_file_code_signing(std::span<const std::string_view> trusted_team_keys) {
  return std::make_unique<SignatureFileCodeSigning>(trusted_team_keys);
}

}  // namespace halvo::install
