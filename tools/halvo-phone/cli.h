#pragma once
// The halvo-phone command line:
//
//   halvo-phone [options] pair HOST[:PORT]     pair, print the code, keep the token
//   halvo-phone [options] hello [HOST[:PORT]]  authenticate and print the agent's capabilities
//   halvo-phone [options] move DX DY | position X Y | click [left|right|middle] | type TEXT |
//                         key NAME [--mod cmd,shift,...] | scroll DX DY | volume [LEVEL]
//
// Options: --state FILE, --host HOST[:PORT], --fingerprint HEX, --id ID, --name NAME,
//          --mod LIST, --wait SECONDS (how long pair waits for the decision).
//
// Every command but pair uses the agent, token and certificate fingerprint kept by pair in the state
// file; the token is only ever sent to a certificate that matches the pinned fingerprint.
// Exit status: 0 done, 1 refused or failed (the agent's sentence on standard error), 2 bad usage.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace halvo::phone::cli {

struct Invocation {
  std::string command;
  std::vector<std::string> arguments;
  std::filesystem::path state_path;
  std::optional<std::string> host;  // HOST[:PORT]
  std::string fingerprint;          // 64 hex; lower-cased by the parser
  std::string client_id;
  std::string name;
  std::string modifiers;
  std::chrono::milliseconds decision_wait{65000};
};

// Parses argv (without the program name). On a usage error returns nullopt and writes why to `err`.
std::optional<Invocation> parse(const std::vector<std::string>& args, std::ostream& err);

// Carries out a parsed invocation; returns the exit status.
int execute(const Invocation& invocation, std::ostream& out, std::ostream& err);

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace halvo::phone::cli
