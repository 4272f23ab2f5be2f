/*
 * Creates the process's directory on the first temp_dir() call, lets put_file write into it, and
 * deletes it with its contents at exit.
 */
#include "fuzz_temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace halvo::fuzz {

namespace {

std::filesystem::path make_dir() {
  std::error_code ec;
  std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / "halvo-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so the path may be read from it only
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  std::filesystem::path dir = pattern;
  // libFuzzer leaves through exit(), so static destructors and atexit handlers still run.
  static const std::filesystem::path owned = dir;
  // Registered after `owned` is constructed, so the handler runs before that static is destroyed.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(owned, ignored);
  });
  return dir;
}

}  // namespace

const std::filesystem::path& temp_dir() {
  static const std::filesystem::path dir = make_dir();
  return dir;
}

void put_file(std::string_view name, std::string_view bytes) {
  std::ofstream out(temp_dir() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace halvo::fuzz
