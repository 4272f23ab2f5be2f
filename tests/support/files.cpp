/*
 * Reads whole files through stream iterators; read_lines repeats that read under eventually until
 * enough newlines are there.
 */
#include "support/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/eventually.h"

namespace halvo::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_lines(const std::filesystem::path& path, std::size_t lines, std::chrono::milliseconds limit) {
  std::string text;
  eventually(
      [&] {
        text = read_text(path);
        // Newlines are counted, so "a\nb" is one line and an unfinished last line keeps the wait
        // going.
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
      },
      limit);
  return text;
}

}  // namespace halvo::testing
