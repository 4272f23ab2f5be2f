/*
 * Builds signed app bundles, ZIP archives and update manifests on disk for the updater tests. A
 * test usually makes a bundle, signs it, turns its tree into a list of entries, writes those as a
 * ZIP, and puts the archive's size and SHA-256 into a manifest. Signing must come before the
 * entries are read, since they copy the files as they are at that moment. Signing of bundles and
 * manifests is left to the external program HALVO_MANIFEST_BINARY, while libarchive writes the
 * ZIP, which is then patched for entry types it does not store.
 */
#include "updater/install/bundle_kit.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/crypto.h"
#include "core/process.h"
#include "support/files.h"
#include "update/build_config.h"

namespace halvo::testing {

namespace fs = std::filesystem;

fs::path team_key() { return fs::path(HALVO_TEST_KEY_DIR) / "team.pem"; }
fs::path feed_key() { return fs::path(HALVO_TEST_KEY_DIR) / "feed.pem"; }

fs::path untrusted_key(const fs::path& dir) {
  const fs::path key = dir / "untrusted.pem";
  run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()});
  return key;
}

// No output is captured, so callers learn only the status; a result without an exit status becomes
// -1, which cannot be mistaken for success.
int run(const std::vector<std::string>& argv) {
  const auto result = core::run_program(argv, {core::Capture::None, std::nullopt});
  return result.exit_status.value_or(-1);
}

void write_text(const fs::path& path, const std::string& text, unsigned mode) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, before the mode is
  // set. The explicit chmod gives the exact mode, which the umask would otherwise reduce, and also
  // applies it to a file that already existed.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

fs::path make_bundle(const fs::path& dir, const BundleContent& content) {
  const fs::path bundle = dir / "Halvo.app";
  write_text(bundle / "Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
             "<key>CFBundleIdentifier</key><string>com.halvo.agent</string>\n"
             "<key>CFBundleShortVersionString</key><string>" +
                 content.version + "</string>\n</dict></plist>\n");
  // A custom self_test that does not exit falls through to the body, because the body follows the
  // "fi"; the default ends with "exit 0" to prevent that.
  write_text(bundle / "Contents/MacOS/halvo",
             "#!/bin/sh\nif [ \"$1\" = --update-self-test ]; then " +
                 content.self_test.value_or("echo " + content.version + "; exit 0") + "; fi\n" + content.body + "\n",
             0755);
  // The page carries the version, so a test can tell which bundle is installed without starting
  // it.
  write_text(bundle / "Contents/Resources/page.html", "<p>" + content.version + "</p>\n");
  // Creating the link throws if it already exists, so each bundle needs a directory of its own.
  fs::create_symlink("page.html", bundle / "Contents/Resources/link");
  return bundle;
}

bool sign_bundle(const fs::path& bundle, const fs::path& key, const std::string& team) {
  return run({HALVO_MANIFEST_BINARY, "sign-bundle", "--key", key.string(), "--team", team, bundle.string()}) == 0;
}

namespace {

// Rewrites the Unix mode kept in the high half of each central-directory entry's external attributes
// for the entries that stand for a pipe or a device, as a crafted archive would carry them.
void patch_special_types(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  std::string bytes = read_text(archive);
  std::size_t index = 0;
  // Each match is the signature of a central-directory header. The nth header is paired with the
  // nth entry, which holds because the entries were written in order.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    if (index >= entries.size()) break;
    const ZipEntry& e = entries[index++];
    if (e.type != ZipEntry::Type::Fifo && e.type != ZipEntry::Type::Device) continue;
    // The permissions are fixed at 0644 here, whatever the entry's own mode says. A pipe gives
    // 010644 octal, or 0x11A4, stored little-endian as A4 at offset 40 and 11 at offset 41.
    const unsigned mode = (e.type == ZipEntry::Type::Fifo ? S_IFIFO : S_IFCHR) | 0644;
    bytes[at + 40] = static_cast<char>(mode & 0xff);
    bytes[at + 41] = static_cast<char>((mode >> 8) & 0xff);
  }
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

void write_zip(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  struct archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_filename(writer, archive.c_str());
  for (const ZipEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case ZipEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be known before the header is written, as libarchive accepts no more
        // data than it declares.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ZipEntry::Type::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case ZipEntry::Type::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ZipEntry::Type::Fifo:
      case ZipEntry::Type::Device:
        // The writer stores only files, directories and links; the type is patched in below.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, 0);
        break;
    }
    archive_write_header(writer, entry);
    if (e.type == ZipEntry::Type::File) archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  // The central directory is written on close, so patching can only start once the writer is
  // finished.
  patch_special_types(archive, entries);
}

std::vector<ZipEntry> entries_of(const fs::path& root) {
  std::vector<ZipEntry> entries;
  const fs::path base = root.parent_path();
  // The recursive iterator does not yield root itself, so its entry is added by hand.
  entries.push_back({root.filename().string(), ZipEntry::Type::Directory, "", 0755});
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // For root /t/src/Halvo.app the base is /t/src, and /t/src/Halvo.app/Contents becomes
    // "Halvo.app/Contents".
    const std::string name = it->path().lexically_relative(base).generic_string();
    const unsigned mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
      entries.push_back({name, ZipEntry::Type::Link, fs::read_symlink(it->path()).string(), 0777});
    } else if (S_ISDIR(st.st_mode)) {
      entries.push_back({name, ZipEntry::Type::Directory, "", mode});
    } else {
      entries.push_back({name, ZipEntry::Type::File, read_text(it->path()), mode});
    }
  }
  return entries;
}

std::string signed_manifest(const std::string& version, std::uint64_t sequence, const std::string& base_url,
                            const std::string& name, std::uint64_t size, const std::string& sha256) {
  const std::string platform(update::build::kPlatform);
  const std::string url = base_url + "/updates/desktop/" + platform + "/" + version + "/" + name;
  const auto now = static_cast<long long>(::time(nullptr));
  // The values are inserted without JSON escaping, so they must hold no quotes or backslashes. The
  // manifest counts as issued one day ago and expires in 300 days, which keeps the current time
  // well inside its validity.
  const std::string json = "{\"schema\":1,\"product\":\"halvo-desktop\",\"channel\":\"stable\",\"platform\":\"" +
                           platform + "\",\"sequence\":" + std::to_string(sequence) +
                           ",\"issued_at\":" + std::to_string(now - 86400) +
                           ",\"expires_at\":" + std::to_string(now + 300 * 86400) + ",\"version\":\"" + version +
                           "\",\"minimum_version\":\"0.1.0\",\"artifacts\":{\"" + platform + "\":{\"url\":\"" + url +
                           "\",\"size\":" + std::to_string(size) + ",\"sha256\":\"" + sha256 + "\"}}}";
  // The process id keeps test processes running side by side from overwriting each other's plain
  // manifest.
  const fs::path plain = fs::temp_directory_path() / ("halvo-manifest-" + std::to_string(::getpid()) + ".json");
  write_text(plain, json);
  const auto envelope = core::run_program(
      {HALVO_MANIFEST_BINARY, "sign", "--key", feed_key().string(), "--base-url", base_url, plain.string()});
  fs::remove(plain);
  return envelope.output;
}

void write_manifest(const fs::path& path, const std::string& version, std::uint64_t sequence) {
  // The digest has the right length, 64 hex digits, but belongs to no archive made here, so this
  // manifest suits tests that do not download the artifact.
  write_text(path, signed_manifest(version, sequence, std::string(update::build::kBaseUrl), "Halvo.zip", 1,
                                   std::string(64, 'a')));
}

}  // namespace halvo::testing
