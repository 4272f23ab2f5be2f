#pragma once
// `halvo approve`: answers the running agent's waiting pairing request from a terminal, for an agent
// that runs without its interface. Shows the phone's name and code, asks yes or no, sends the answer.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace halvo::app {

// The exit status: 0 when an answer was taken, 1 otherwise (nothing waiting, no agent, too late).
int run_approve(const std::filesystem::path& data_dir, std::istream& in, std::ostream& out);

// A name as a terminal may print it: control characters (C0, DEL, C1), which could move the cursor
// or change the terminal's state, become '?'.
std::string printable(std::string_view text);
// Whether a typed answer says yes ("y", "yes", "e", "evet", in any case); anything else is no.
bool says_yes(std::string_view typed);

}  // namespace halvo::app
