#pragma once
// The clipboard of the test's mutter, set and read through RemoteDesktop sessions of the test's own
// (a headless desktop has no focused program to copy or paste with).

#include <optional>
#include <string>

namespace halvo::testing {

// Makes `text` the clipboard's content and ends the session that offered it: mutter's clipboard
// manager keeps it, as it keeps a program's content after the program exits.
bool set_clipboard(const std::string& text);
// The clipboard's text; nullopt when it cannot be read.
std::optional<std::string> read_clipboard();

}  // namespace halvo::testing
