#pragma once
// Reading a file back whole, for tests that check what was written.

#include <filesystem>
#include <string>

namespace halvo::testing {

// The file's bytes; empty when it is missing or unreadable (the assertions on it then say so).
std::string read_text(const std::filesystem::path& path);

}  // namespace halvo::testing
