/*
 * Turns the command line into an Invocation in a single pass and rejects bad usage before any
 * command runs. Options are applied as they are met, the first other word becomes the command and
 * the rest its arguments; the count is then checked against a table. Coordinates, key names and
 * addresses stay text here and are interpreted when the command is carried out. run joins the two
 * stages and maps a failed parse to exit status 2.
 */
#include <charconv>
#include <ostream>

#include "cli.h"
#include "state_file.h"

namespace halvo::phone::cli {
namespace {

constexpr const char* kUsage =
    "usage: halvo-phone [--state FILE] [--host HOST[:PORT]] [--fingerprint HEX] [--id ID] [--name NAME]\n"
    "                   pair HOST[:PORT] | hello [HOST[:PORT]] | move DX DY | position X Y |\n"
    "                   click [left|right|middle] | type TEXT | key NAME [--mod cmd,shift,...] |\n"
    "                   scroll DX DY | volume [LEVEL]\n";

// Both bounds are inclusive and do not count the command word itself.
struct Arity {
  const char* command;
  std::size_t min;
  std::size_t max;
};

// The command code indexes its arguments without checking their number, relying on these minimums:
// move reads two because its row demands two. A new command needs a row here and handling in
// execute.
constexpr Arity kCommands[] = {
    {"pair", 1, 1}, {"hello", 0, 1}, {"move", 2, 2},   {"position", 2, 2}, {"click", 0, 1},
    {"type", 1, 1}, {"key", 1, 1},   {"scroll", 2, 2}, {"volume", 0, 1},
};

// Lower-cases the caller's string in place while checking it, so "AB" becomes "ab". On failure the
// string may be left partly converted.
bool valid_fingerprint(std::string& hex) {
  if (hex.size() != 64) return false;
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The whole text must be a number: "90" gives 90000 ms, while "30s", "-5", "0" and an empty text
// are refused. On failure out keeps its previous value.
bool parse_seconds(const std::string& text, std::chrono::milliseconds& out) {
  unsigned seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds == 0) return false;
  out = std::chrono::seconds(seconds);
  return true;
}

// Applies one "--name value" option; false when the name is unknown or the value is bad.
bool apply_option(Invocation& inv, const std::string& name, const std::string& value, std::ostream& err) {
  if (name == "--state") {
    inv.state_path = value;
  } else if (name == "--host") {
    inv.host = value;
  } else if (name == "--fingerprint") {
    inv.fingerprint = value;
    if (!valid_fingerprint(inv.fingerprint)) {
      err << "halvo-phone: --fingerprint needs 64 hexadecimal characters\n";
      return false;
    }
  } else if (name == "--id") {
    inv.client_id = value;
  } else if (name == "--name") {
    inv.name = value;
  } else if (name == "--mod") {
    inv.modifiers = value;
  } else if (name == "--wait") {
    if (!parse_seconds(value, inv.decision_wait)) {
      err << "halvo-phone: --wait needs a positive number of seconds\n";
      return false;
    }
  } else {
    err << "halvo-phone: unknown option " << name << "\n" << kUsage;
    return false;
  }
  return true;
}

bool check_arity(const Invocation& inv, std::ostream& err) {
  for (const auto& entry : kCommands) {
    if (inv.command != entry.command) continue;
    if (inv.arguments.size() >= entry.min && inv.arguments.size() <= entry.max) return true;
    err << "halvo-phone: wrong number of arguments for " << inv.command << "\n" << kUsage;
    return false;
  }
  // With no command at all only the usage text is printed, since there is no name to complain
  // about.
  err << (inv.command.empty() ? "" : "halvo-phone: unknown command " + inv.command + "\n") << kUsage;
  return false;
}

}  // namespace

std::optional<Invocation> parse(const std::vector<std::string>& args, std::ostream& err) {
  Invocation inv;
  // The default is set before the loop so that --state can replace it.
  inv.state_path = default_state_path();
  bool options_done = false;
  // Options may stand before or after the command, as in "key NAME --mod cmd"; if one is repeated,
  // the last value wins.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Negative numbers ("move -5 3") are arguments, not options; "--" ends the options.
    if (!options_done && arg == "--") {
      // Only the first "--" is dropped. "type -- --hello" therefore types "--hello", which would
      // otherwise be read as an option.
      options_done = true;
    } else if (!options_done && arg.size() > 2 && arg.starts_with("--")) {
      if (i + 1 == args.size()) {
        err << "halvo-phone: " << arg << " needs a value\n";
        return std::nullopt;
      }
      // The next word is taken as the value whatever it looks like, even if it starts with "--".
      // The increment also keeps the loop from reading it again as a command or argument.
      if (!apply_option(inv, arg, args[++i], err)) return std::nullopt;
    } else if (inv.command.empty()) {
      inv.command = arg;
    } else {
      inv.arguments.push_back(arg);
    }
  }
  if (!check_arity(inv, err)) return std::nullopt;
  return inv;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto inv = parse(args, err);
  if (!inv) return 2;
  return execute(*inv, out, err);
}

}  // namespace halvo::phone::cli
