#pragma once
// The tool's sub-commands. Each takes the arguments after its name, writes its result to `out` and
// its diagnostics to `err`, and returns the process exit status.

#include <ostream>
#include <string>
#include <vector>

namespace halvo::manifest_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

int keygen(const Args& args, std::ostream& out, std::ostream& err);
int sign(const Args& args, std::ostream& out, std::ostream& err);
int verify(const Args& args, std::ostream& out, std::ostream& err);
int url(const Args& args, std::ostream& out, std::ostream& err);
// Prints one of this build's settings (base-url, platform, identifier), for scripts.
int setting(const Args& args, std::ostream& out, std::ostream& err);
// Writes the manifest of one release, checked as the agent checks it, ready for `sign`.
int manifest(const Args& args, std::ostream& out, std::ostream& err);
// Writes the signature file of an application bundle, signed with a team key.
int sign_bundle(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace halvo::manifest_tool
