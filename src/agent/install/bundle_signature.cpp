/*
 * Turns a bundle on disk into a listing of its entries, writes a listing as a signed file and
 * reads it back. For signing, scan_bundle can supply the entries, encode_listing makes the
 * payload, and make_signature_file signs and wraps it. For checking, read_signature unwraps the
 * payload and verifies it with the key found inside; the caller then runs refuse_loose_modes and
 * compares the listing with a fresh scan_bundle. Both directions build the signed bytes with
 * signed_listing_message, and both must leave unused entry fields at the same values, since
 * entries are compared whole.
 */
#include "agent/install/bundle_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/json.h"

namespace halvo::install {

namespace fs = std::filesystem;

namespace {

// 16 MiB, applied twice in read_signature_text: to the size on disk before opening, and to the
// bytes actually read.
constexpr std::uint64_t kMaxSignatureBytes = 16 * 1024 * 1024;

std::string_view type_name(BundleEntry::Type type) {
  switch (type) {
    case BundleEntry::Type::File: return "file";
    case BundleEntry::Type::Directory: return "dir";
    case BundleEntry::Type::Link: return "link";
  }
  return "file";
}

// Hashes in 64 KiB pieces, so a large file is never held in memory. `size` is the count of bytes
// hashed rather than what lstat reported, so size and digest describe the same read. O_NOFOLLOW
// makes the open fail if a link has taken the file's place since entry_of examined it.
core::Result<std::string> file_sha256(const fs::path& path, std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::fail(core::Error::from_errno(errno, path.string() + " could not be read"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  size = 0;
  std::vector<std::uint8_t> buffer(65536);
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal may interrupt the read before any byte arrives; that is neither an error nor the
    // end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative count is a failure, which must not yield the
      // digest of a partly read file.
      ok = n == 0;
      break;
    }
    size += static_cast<std::uint64_t>(n);
    ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  std::array<std::uint8_t, 32> digest{};
  unsigned length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return core::fail(core::ErrorKind::Io, path.string() + " could not be read");
  }
  return core::hex_encode(digest);
}

// Describes one entry as it lies on disk. lstat keeps a link from being described as the thing it
// points to.
core::Result<BundleEntry> entry_of(const fs::path& path, const std::string& relative) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return core::fail(core::Error::from_errno(errno, relative + " could not be examined"));
  BundleEntry entry;
  entry.path = relative;
  // Keeps the set-user-id, set-group-id and sticky bits as well as rwx, so a change in those also
  // makes the entry differ from its listing.
  entry.mode = st.st_mode & 07777;
  // Mode 0755 passes and 0775 is refused, as 0775 & 022 leaves 020. Links are left out because
  // Linux reports 0777 for them whatever they point to.
  if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && others_may_write(entry.mode)) {
    return core::fail(core::ErrorKind::Other, "writable by group or others: " + relative);
  }
  if (S_ISDIR(st.st_mode)) {
    entry.type = BundleEntry::Type::Directory;
  } else if (S_ISREG(st.st_mode)) {
    auto digest = file_sha256(path, entry.size);
    if (!digest) return core::fail(digest.error());
    entry.sha256 = *digest;
  } else if (S_ISLNK(st.st_mode)) {
    entry.type = BundleEntry::Type::Link;
    // encode_listing writes no mode for a link and decode_entry leaves it 0, so a scanned link
    // must have 0 too or it would never equal its listed entry.
    entry.mode = 0;
    std::error_code ec;
    entry.target = fs::read_symlink(path, ec).string();
    if (ec) return core::fail(core::Error::os(ec, relative + " could not be read"));
    if (!link_target_inside(relative, entry.target)) {
      return core::fail(core::ErrorKind::Other, "link leaves the bundle: " + relative);
    }
  } else {
    return core::fail(core::ErrorKind::Other, "not a file, directory or link: " + relative);
  }
  return entry;
}

}  // namespace

// Works on the text alone and never touches the disk. For a link at Contents/Frameworks/a the
// depth is 2: "../../x" uses up both levels and passes, "../../../x" meets depth 0 and fails, and
// "b/../c" fails because a name comes before the "..".
bool link_target_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = 0;
  for (const auto& part : fs::path(std::string(link_path)).parent_path()) {
    if (!part.empty()) ++depth;
  }
  bool named = false;
  for (const auto& part : fs::path(std::string(target))) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name != "..") {
      named = true;
    } else if (named || depth-- == 0) {
      return false;
    }
  }
  return true;
}

namespace {

// The signature cannot list its own digest, so these two paths stay out. Any other file put in
// that directory is still scanned and has to be listed.
bool is_signature_path(const std::string& relative) { return relative == kSignatureDir || relative == kSignatureFile; }

// The size is checked before the copy because the key is a fixed array of 32 bytes.
core::Result<PublicKey> decode_key(const core::Json& value) {
  const auto raw = value.is_string() ? core::base64_decode(value.get<std::string>()) : std::nullopt;
  if (!raw || raw->size() != 32) return core::fail(core::ErrorKind::Parse, "signature names no valid key");
  PublicKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

// Reads just the fields that belong to the entry's type and leaves the others at their defaults,
// matching what entry_of produces. A missing field or one of the wrong JSON type throws, which
// becomes a parse error here.
core::Result<BundleEntry> decode_entry(const core::Json& item) {
  BundleEntry entry;
  try {
    entry.path = item.at("path").get<std::string>();
    const std::string type = item.at("type").get<std::string>();
    if (type == "file") {
      entry.mode = item.at("mode").get<unsigned>();
      entry.size = item.at("size").get<std::uint64_t>();
      entry.sha256 = item.at("sha256").get<std::string>();
    } else if (type == "dir") {
      entry.type = BundleEntry::Type::Directory;
      entry.mode = item.at("mode").get<unsigned>();
    } else if (type == "link") {
      entry.type = BundleEntry::Type::Link;
      entry.target = item.at("target").get<std::string>();
    } else {
      return core::fail(core::ErrorKind::Parse, "signature lists an unknown entry type");
    }
  } catch (const nlohmann::json::exception&) {
    return core::fail(core::ErrorKind::Parse, "signature listing is malformed");
  }
  return entry;
}

// Parses a payload whose signature has not been checked yet, so every field may be absent or of
// the wrong type. The format number is tested first, so a payload of another format is reported as
// such before its other fields are read.
core::Result<Listing> decode_listing(std::string_view payload) {
  auto json = core::parse_json(payload);
  if (!json || !json->is_object()) return core::fail(core::ErrorKind::Parse, "signature listing is malformed");
  Listing listing;
  try {
    if (json->at("format").get<int>() != 1) return core::fail(core::ErrorKind::Parse, "unknown signature format");
    listing.identifier = json->at("identifier").get<std::string>();
    listing.team_id = json->at("team_id").get<std::string>();
    auto key = decode_key(json->at("key"));
    if (!key) return core::fail(key.error());
    listing.key = *key;
    for (const auto& item : json->at("entries")) {
      auto entry = decode_entry(item);
      if (!entry) return core::fail(entry.error());
      listing.entries.push_back(std::move(*entry));
    }
  } catch (const nlohmann::json::exception&) {
    return core::fail(core::ErrorKind::Parse, "signature listing is malformed");
  }
  return listing;
}

// The signature must be a real file in a real directory, so that a link cannot borrow another
// bundle's signature.
core::Result<std::string> read_signature_text(const fs::path& bundle) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(bundle / kSignatureDir, ec))) {
    return core::fail(core::ErrorKind::NotFound, "bundle is not signed");
  }
  const fs::path file = bundle / kSignatureFile;
  const auto status = fs::symlink_status(file, ec);
  if (!fs::is_regular_file(status)) return core::fail(core::ErrorKind::NotFound, "bundle is not signed");
  // On failure file_size returns the largest possible value, so an unreadable size ends in this
  // branch as well.
  if (fs::file_size(file, ec) > kMaxSignatureBytes || ec) {
    return core::fail(core::ErrorKind::Parse, "signature file is too large");
  }
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::fail(core::Error::from_errno(errno, "signature file could not be read"));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may have grown since its size was checked; this bounds memory to the limit plus one
    // buffer.
    if (text.size() > kMaxSignatureBytes) break;
  }
  ::close(fd);
  return text;
}

}  // namespace

core::Result<std::vector<BundleEntry>> scan_bundle(const fs::path& bundle) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(bundle, ec))) {
    return core::fail(core::ErrorKind::NotFound, bundle.string() + " is not a directory");
  }
  std::vector<BundleEntry> entries;
  // The iterator does not descend into linked directories by default, so a link is one entry and
  // nothing outside the bundle is walked.
  fs::recursive_directory_iterator it(bundle, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(bundle).generic_string();
    if (is_signature_path(relative)) continue;
    auto entry = entry_of(it->path(), relative);
    if (!entry) return core::fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  // An error in opening or advancing the iterator also ends the loop, and without this check a
  // partial listing would pass for a complete one.
  if (ec) return core::fail(core::Error::os(ec, bundle.string() + " could not be listed"));
  // The comparison with a signature's listing walks both lists in step, so both need this same
  // byte order of paths.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return entries;
}

core::Result<void> refuse_loose_modes(const fs::path& bundle, const Listing& listing) {
  for (const BundleEntry& entry : listing.entries) {
    if (others_may_write(entry.mode)) {
      return core::fail(core::ErrorKind::Other, "signature lets group or others write: " + entry.path);
    }
  }
  // scan_bundle skips these two paths, so their modes are tested here.
  for (const std::string_view part : {kSignatureDir, kSignatureFile}) {
    std::error_code ec;
    const auto status = fs::symlink_status(bundle / part, ec);
    if (ec || others_may_write(static_cast<unsigned>(status.permissions()))) {
      return core::fail(core::ErrorKind::Other, "writable by group or others: " + std::string(part));
    }
  }
  return {};
}

// Modes become plain JSON numbers, so 0755 is written as 493.
std::string encode_listing(const Listing& listing) {
  core::Json json;
  json["format"] = 1;
  json["identifier"] = listing.identifier;
  json["team_id"] = listing.team_id;
  json["key"] = core::base64_encode(listing.key);
  json["entries"] = core::Json::array();
  for (const BundleEntry& entry : listing.entries) {
    core::Json item;
    item["path"] = entry.path;
    item["type"] = type_name(entry.type);
    if (entry.type != BundleEntry::Type::Link) item["mode"] = entry.mode;
    if (entry.type == BundleEntry::Type::File) {
      item["size"] = entry.size;
      item["sha256"] = entry.sha256;
    }
    if (entry.type == BundleEntry::Type::Link) item["target"] = entry.target;
    json["entries"].push_back(std::move(item));
  }
  return core::dump_json(json, -1);
}

core::Bytes signed_listing_message(std::string_view payload) {
  core::Bytes message(kSignatureContext.begin(), kSignatureContext.end());
  // The zero byte marks where the label ends, so no other label and payload can run together into
  // the same message.
  message.push_back(0);
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

core::Result<std::string> make_signature_file(const Listing& listing, const Signer& sign) {
  // The same string is signed and stored; encoding it a second time for either use would risk a
  // mismatch.
  const std::string payload = encode_listing(listing);
  auto signature = sign(signed_listing_message(payload));
  if (!signature) return core::fail(signature.error());
  core::Json file;
  file["payload"] = core::base64_encode(core::as_bytes(payload));
  file["signature"] = core::base64_encode(*signature);
  return core::dump_json(file, 2) + "\n";
}

// The listing has to be decoded before it is verified, because the key is inside it. Nothing
// decoded is handed out until the signature holds. The check uses the payload bytes as stored, not
// a new encoding of the listing, so spacing or key order in the JSON cannot break it.
core::Result<Listing> read_signature(const fs::path& bundle) {
  auto text = read_signature_text(bundle);
  if (!text) return core::fail(text.error());
  auto json = core::parse_json(*text);
  if (!json || !json->is_object() || !json->contains("payload") || !json->contains("signature") ||
      !(*json)["payload"].is_string() || !(*json)["signature"].is_string()) {
    return core::fail(core::ErrorKind::Parse, "signature file is malformed");
  }
  const auto payload = core::base64_decode((*json)["payload"].get<std::string>());
  const auto signature = core::base64_decode((*json)["signature"].get<std::string>());
  if (!payload || !signature) return core::fail(core::ErrorKind::Parse, "signature file is malformed");
  const std::string_view payload_text(reinterpret_cast<const char*>(payload->data()), payload->size());
  auto listing = decode_listing(payload_text);
  if (!listing) return listing;
  if (!core::ed25519_verify(listing->key, *signature, signed_listing_message(payload_text))) {
    return core::fail(core::ErrorKind::Other, "bundle signature is invalid");
  }
  return listing;
}

}  // namespace halvo::install
