// halvo-manifest: the publisher's side of signed desktop update manifests.

#include <iostream>
#include <string_view>

#include "agent/install/code_signing.h"
#include "commands.h"
#include "update/build_config.h"

namespace {

// The stream is a parameter because main prints this text to standard output when help was asked
// for and to standard error on a usage mistake. The base URL, platform and signing identifier are
// appended at run time from the build settings, so the text describes the binary that prints it.
void print_help(std::ostream& out) {
  // Nothing ties this literal to the dispatch in main: a new sub-command needs a branch there and
  // an entry here. The adjacent pieces join into one string, so each line must carry its own \n.
  out << "halvo-manifest: makes release-signing keys, signs desktop update manifests and checks\n"
         "envelopes with the rules and build settings of this agent build.\n"
         "\n"
         "  halvo-manifest keygen OUT\n"
         "      Writes a new Ed25519 key pair: OUT is the private key (PKCS#8 PEM, mode 0600; an\n"
         "      existing file is never overwritten) and OUT.pub the public key as standard Base64 of\n"
         "      its 32 raw bytes, the form of a trusted-key entry. Prints the key id.\n"
         "  halvo-manifest sign --key PRIV [--key-id auto|ID] [--base-url URL] MANIFEST\n"
         "      Checks MANIFEST as the agent would (refusing it with the reason and status 1) and\n"
         "      writes the signed envelope to standard output. The manifest bytes are signed as they\n"
         "      are. --key-id auto, the default, names the key by its id.\n"
         "  halvo-manifest verify [--trusted PUB_BASE64 ...] [--platform P]\n"
         "                        [--now SECONDS | --no-expiry] [--base-url URL] ENVELOPE\n"
         "      Verifies ENVELOPE as the agent does and prints \"version V\" and \"sequence N\"; on\n"
         "      refusal prints the reason to standard error and exits with status 1. The keys given\n"
         "      with --trusted (standard Base64, tried in order) replace this build's trusted keys.\n"
         "      Expiry is checked against --now (Unix seconds), else the current time; --no-expiry\n"
         "      skips it.\n"
         "  halvo-manifest url [--base-url URL] PLATFORM\n"
         "      Prints the manifest URL of a known platform.\n"
         "  halvo-manifest setting base-url|platform|identifier\n"
         "      Prints that setting of this build alone on a line, for scripts.\n"
         "  halvo-manifest manifest --version V --sequence N --url URL --size BYTES --sha256 HEX\n"
         "                          [--platform P] [--issued-at SECONDS] [--minimum-version V]\n"
         "                          [--notes-tr TEXT] [--notes-en TEXT] [--base-url URL]\n"
         "      Writes to standard output the manifest of one release for PLATFORM (default: this\n"
         "      build's), issued at --issued-at (default: now) and valid for 365 days, after\n"
         "      checking it as the agent would (refusing it with the reason and status 1).\n"
         "  halvo-manifest sign-bundle --key PRIV --team TEAM_ID [--identifier ID] BUNDLE\n"
         "      Signs the application bundle BUNDLE (a Halvo.app directory) with the team key PRIV:\n"
         "      writes Contents/_CodeSignature/signature listing every other file, directory and\n"
         "      link with its mode, size and SHA-256. TEAM_ID is 10 characters A-Z or 0-9; the\n"
         "      identifier defaults to this build's signing identifier. A file or directory\n"
         "      that its group or others may write is refused.\n"
         "\n"
         "This build: base URL "
      << halvo::update::build::kBaseUrl << ", platform " << halvo::update::build::kPlatform
      << ".\nSigning identifier: " << halvo::install::signing_identifier()
      << ".\nExit status: 0 success, 1 refused or failed, 2 wrong usage.\n";
}

}  // namespace

// Picks a sub-command by its exact name and returns that function's status unchanged as the
// process exit status.
int main(int argc, char** argv) {
  using namespace halvo::manifest_tool;
  // This test must come first: with no arguments argv[1] is the null terminator of the array, and
  // a string_view cannot be built from null.
  if (argc < 2) {
    print_help(std::cerr);
    return kExitUsage;
  }
  const std::string_view command = argv[1];
  // For "halvo-manifest sign --key k.pem m.json" argc is 5, so args holds "--key", "k.pem" and
  // "m.json". With only a command name both pointers are equal and args is empty.
  const Args args(argv + 2, argv + argc);
  // Help is recognised only as the first word; in "sign --help" the option is handed to sign as an
  // ordinary argument.
  if (command == "--help" || command == "-h" || command == "help") {
    print_help(std::cout);
    return kExitOk;
  }
  // The comparisons are whole and case-sensitive, so "Keygen" or "key" falls through to the
  // unknown-command branch.
  if (command == "keygen") return keygen(args, std::cout, std::cerr);
  if (command == "sign") return sign(args, std::cout, std::cerr);
  if (command == "verify") return verify(args, std::cout, std::cerr);
  if (command == "url") return url(args, std::cout, std::cerr);
  if (command == "setting") return setting(args, std::cout, std::cerr);
  if (command == "manifest") return manifest(args, std::cout, std::cerr);
  if (command == "sign-bundle") return sign_bundle(args, std::cout, std::cerr);
  // The rejected name goes out before the long help text, and both go to standard error, so a
  // script that captures standard output gets nothing from a mistyped command.
  std::cerr << "unknown command " << command << "\n";
  print_help(std::cerr);
  return kExitUsage;
}
