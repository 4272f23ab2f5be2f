#pragma once
// One private directory per fuzzing process for the targets that can only load from a file; on tmpfs
// when the machine has one, since every input is written to disk.

#include <filesystem>
#include <string_view>

namespace halvo::fuzz {

const std::filesystem::path& temp_dir();

// Replaces `name` in temp_dir() with `bytes` (written in place: the loader, not the writer, is under
// test).
void put_file(std::string_view name, std::string_view bytes);

}  // namespace halvo::fuzz
