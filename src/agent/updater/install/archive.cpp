/*
 * Unpacks a ZIP file with libarchive, one entry at a time in archive order, straight into the
 * target directory. An entry's name is split into checked components, its parents are made or
 * checked, and then it becomes a directory, a file or a symbolic link according to its type. One
 * running byte total is passed down to the file writer, so the size cap covers the whole archive
 * and not a single file. The first refusal or system error ends the loop and is returned.
 */
#include "agent/updater/install/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "agent/install/bundle_signature.h"
#include "core/files.h"

namespace halvo::updater::platform {

namespace fs = std::filesystem;

namespace {

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

core::Error refused(const std::string& why) { return core::Error(core::ErrorKind::Parse, "archive refused: " + why); }

// The entry's name as relative path components; empty when it is absolute, empty or climbs.
std::vector<std::string> safe_components(const char* name) {
  std::vector<std::string> parts;
  if (name == nullptr || *name == '\0' || *name == '/') return {};
  // "a/./b/" gives a and b: the trailing slash yields an empty last component, which is skipped
  // like the dot. "a/../b" is refused although it would stay inside, and a name made only of dots
  // and slashes such as "./" comes out empty, which the caller refuses too.
  for (const auto& part : fs::path(name)) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == "..") return {};
    parts.push_back(text);
  }
  return parts;
}

// Walks the parents of an entry below `root`, creating missing directories and refusing any parent
// that exists as something other than a real directory (a link would let the entry land elsewhere).
core::Result<void> make_parents(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path dir = root;
  // The last component is left to the caller, which creates the entry itself: for a/b/c only a and
  // a/b are handled here.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    dir /= parts[i];
    struct stat st {};
    // lstat reports a link as a link; stat would follow one that points to a directory and let it
    // pass the test below.
    if (::lstat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return core::fail(refused("path passes through a non-directory: " + parts[i]));
      continue;
    }
    if (::mkdir(dir.c_str(), 0755) != 0) return core::fail(core::Error::from_errno(errno, dir.string()));
  }
  return {};
}

// Created with the entry's permission bits, so that the umask takes away what the user withholds;
// the descriptor may write even when the mode itself does not allow it.
core::Result<void> write_file(struct archive* reader, const fs::path& path, mode_t mode, std::uint64_t& total,
                              const ExtractLimits& limits) {
  // O_EXCL makes a name that already exists fail instead of overwriting the earlier entry or
  // writing through a link. The mask 0777 drops the set-user-ID, set-group-ID and sticky bits.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return core::fail(core::Error::from_errno(errno, path.string()));
  std::vector<char> buffer(65536);
  core::Result<void> result;
  while (result) {
    const la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      result = core::fail(refused(archive_error_string(reader) ? archive_error_string(reader) : "read error"));
      break;
    }
    total += static_cast<std::uint64_t>(n);
    // The total counts bytes actually unpacked, not sizes the archive declares, and is tested
    // before the write, so the block that crosses the cap never reaches the file.
    if (total > limits.max_bytes) {
      result = core::fail(refused("content exceeds the size cap"));
      break;
    }
    // write may take less than it is given, so the loop continues from the bytes done: with n at
    // 65536 and 40000 written, the next call offers the remaining 25536.
    for (la_ssize_t done = 0; done < n && result;) {
      const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) result = core::fail(core::Error::from_errno(errno, path.string()));
      else done += w;
    }
  }
  ::close(fd);
  return result;
}

core::Result<void> extract_entry(struct archive* reader, struct archive_entry* entry, const fs::path& target,
                                 std::uint64_t& total, const ExtractLimits& limits) {
  const char* name = archive_entry_pathname(entry);
  const auto parts = safe_components(name);
  if (parts.empty()) return core::fail(refused(std::string("unsafe name: ") + (name ? name : "")));
  if (archive_entry_hardlink(entry) != nullptr) return core::fail(refused("hard link: " + std::string(name)));
  if (auto made = make_parents(target, parts); !made) return made;
  fs::path path = target;
  for (const auto& part : parts) path /= part;
  const mode_t mode = archive_entry_perm(entry);
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: {
      struct stat st {};
      // The owner keeps full access, so that later entries can be placed inside.
      const mode_t wanted = (mode & 0777) | 0700;
      if (::lstat(path.c_str(), &st) != 0) {
        if (::mkdir(path.c_str(), wanted) != 0) return core::fail(core::Error::from_errno(errno, path.string()));
        return {};
      }
      if (!S_ISDIR(st.st_mode)) return core::fail(refused("directory over a file: " + std::string(name)));
      // Made earlier as a parent; chmod ignores the umask, so it is applied here.
      if (::chmod(path.c_str(), wanted & ~static_cast<mode_t>(core::file_creation_mask())) != 0) {
        return core::fail(core::Error::from_errno(errno, path.string()));
      }
      return {};
    }
    case AE_IFREG: return write_file(reader, path, mode, total, limits);
    case AE_IFLNK: {
      const char* link = archive_entry_symlink(entry);
      // A relative link target is resolved from the link's own directory, so the check needs the
      // link's place below the stage as well as its target. The path is rebuilt from the checked
      // components, without dots or doubled slashes.
      std::string relative;
      for (const auto& part : parts) relative += (relative.empty() ? "" : "/") + part;
      if (link == nullptr || !install::link_target_inside(relative, link)) {
        return core::fail(refused("link leaves the stage: " + relative));
      }
      if (::symlink(link, path.c_str()) != 0) return core::fail(core::Error::from_errno(errno, path.string()));
      return {};
    }
    default: return core::fail(refused("not a file, directory or link: " + std::string(name)));
  }
}

}  // namespace

core::Result<void> extract_zip(const fs::path& archive, const fs::path& target, const ExtractLimits& limits) {
  Reader reader(archive_read_new(), &archive_read_free);
  if (!reader) return core::fail(core::ErrorKind::Other, "archive reader unavailable");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive.c_str(), 65536) != ARCHIVE_OK) {
    return core::fail(refused(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable"));
  }
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  struct archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings from libarchive count as failures too, since anything but ARCHIVE_OK ends the
    // unpacking.
    if (r != ARCHIVE_OK) {
      return core::fail(refused(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "bad entry"));
    }
    // Directories and links count as well as files. With the limit at 100000, entry 100001 is the
    // first one refused, before anything is created for it.
    if (++entries > limits.max_entries) return core::fail(refused("too many entries"));
    if (auto done = extract_entry(reader.get(), entry, target, total, limits); !done) return done;
  }
  return {};
}

}  // namespace halvo::updater::platform
