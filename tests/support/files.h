#pragma once
// Reading a file back whole, for tests that check what was written.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace halvo::testing {

// The file's bytes; empty when it is missing or unreadable (the assertions on it then say so).
std::string read_text(const std::filesystem::path& path);

// The file's text once it holds `lines` lines, for a file that another process appends to; as it is
// when `limit` has passed first.
std::string read_lines(const std::filesystem::path& path, std::size_t lines, std::chrono::milliseconds limit);

}  // namespace halvo::testing
