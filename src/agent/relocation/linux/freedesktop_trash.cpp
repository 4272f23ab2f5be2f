/*
 * Moves a bundle into the desktop's trash by the freedesktop layout, where `files` holds the item
 * and `info` a record of the same name plus ".trashinfo". trash_dir finds the directory and
 * trash_info composes the record; move_to_trash writes that record first and renames the bundle
 * second, so a trashed item always had its record written before it arrived. A failure at any step
 * returns false with the bundle still in its old place.
 */
#include "agent/relocation/linux/freedesktop_trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "agent/relocation/relocation.h"

namespace halvo::relocation {
namespace fs = std::filesystem;
namespace {

// Percent-encoding of everything but the unreserved characters and the separators, as the record's
// Path key is a URL-escaped absolute path.
std::string escape_path(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 0x7F give a valid index into kHex; a space becomes %20 and the
  // bytes C3 A9 become %C3%A9.
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Does not follow links, so a dangling link still counts as a name in use.
bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Created exclusively, so that the name is reserved before the bundle moves under it.
bool write_new(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  // A short write or a failed close counts as failure, and the partial file is removed so that it
  // does not hold the name.
  if (!written || !closed) ::unlink(path.c_str());
  return written && closed;
}

}  // namespace

fs::path trash_dir(const std::optional<std::string>& xdg_data_home, const fs::path& home) {
  // An empty or relative value is not absolute and falls through to the home directory.
  if (xdg_data_home && fs::path(*xdg_data_home).is_absolute()) return fs::path(*xdg_data_home) / "Trash";
  return home / ".local" / "share" / "Trash";
}

// The date is local time without an offset, as the record format expects.
std::string trash_info(const fs::path& original, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + escape_path(original.string()) + "\nDeletionDate=" + date + "\n";
}

bool move_to_trash(const fs::path& path, const fs::path& trash, std::chrono::system_clock::time_point when) {
  const fs::path files = trash / "files";
  const fs::path info = trash / "info";
  std::error_code error;
  fs::create_directories(files, error);
  if (!error) fs::create_directories(info, error);
  if (error) return false;
  fs::permissions(trash, fs::perms::owner_all, error);

  // A name is free only if both directories lack it, so a leftover record or file alone also rules
  // it out. If another process takes the name after this check, the exclusive creation in
  // write_new fails and nothing moves.
  const auto name = free_trash_name(trash_stem(path), [&](const std::string& candidate) {
    return exists_at(files / candidate) || exists_at(info / (candidate + ".trashinfo"));
  });
  if (!name) return false;
  const fs::path record = info / (*name + ".trashinfo");
  if (!write_new(record, trash_info(fs::absolute(path, error), when))) return false;
  // rename cannot cross file systems; in that case, as in any other failure, the record is
  // withdrawn so that it does not describe an item that never arrived.
  if (std::rename(path.c_str(), (files / *name).c_str()) != 0) {
    ::unlink(record.c_str());
    return false;
  }
  return true;
}

}  // namespace halvo::relocation
