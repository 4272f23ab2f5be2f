/*
 * Stores the phone's pairing record as one JSON object and reads it back. Loading separates three
 * outcomes: no file, an error, or a filled PhoneState. The member names are written out in both
 * load_state and save_state and must match, because a missing member is accepted silently and
 * keeps its default.
 */
#include "state_file.h"

#include <cstdlib>

#include "core/files.h"
#include "core/json.h"

namespace halvo::phone {
namespace {

// Missing members read as empty; members of another type make the whole file unreadable.
bool read_string(const core::Json& doc, const char* name, std::string& out) {
  const auto it = doc.find(name);
  if (it == doc.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_port(const core::Json& doc, std::uint16_t& out) {
  const auto it = doc.find("port");
  if (it == doc.end()) return true;
  // The unsigned check rejects negatives, fractions and quoted numbers. The range check must
  // precede the narrowing cast, which would turn 70000 into 4464.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 65535) return false;
  out = static_cast<std::uint16_t>(it->get<std::uint64_t>());
  return true;
}

}  // namespace

std::filesystem::path default_state_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // An unset, empty or relative value is ignored in favour of HOME, and without HOME the path is
  // relative to the working directory.
  if (config != nullptr && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : ".") / ".config";
  }
  return base / "halvo-phone" / "state.json";
}

core::Result<std::optional<PhoneState>> load_state(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) {
    // A missing file is a success holding an empty optional, so callers must test both the Result
    // and the optional inside it.
    if (text.error().is(core::ErrorKind::NotFound)) return std::optional<PhoneState>{};
    return core::fail(std::move(text.error()));
  }
  auto doc = core::parse_json(*text);
  if (!doc) return core::fail(std::move(doc.error()).wrap(core::ErrorKind::Parse, path.string() + " is not readable"));
  PhoneState state;
  // The object check comes first because the readers look members up by name. Evaluation stops at
  // the first bad member, and the partly filled state is then dropped.
  const bool ok = doc->is_object() && read_string(*doc, "host", state.host) && read_port(*doc, state.port) &&
                  read_string(*doc, "client_id", state.client_id) &&
                  read_string(*doc, "client_name", state.client_name) && read_string(*doc, "token", state.token) &&
                  read_string(*doc, "fingerprint", state.fingerprint);
  if (!ok) return core::fail(core::ErrorKind::Parse, path.string() + " is not a halvo-phone state file");
  return std::optional<PhoneState>(std::move(state));
}

core::Result<void> save_state(const std::filesystem::path& path, const PhoneState& state) {
  // Starts from a fresh object, so members that PhoneState doesn't know are lost on saving.
  core::Json doc = core::Json::object();
  doc["host"] = state.host;
  doc["port"] = state.port;
  doc["client_id"] = state.client_id;
  doc["client_name"] = state.client_name;
  doc["token"] = state.token;
  doc["fingerprint"] = state.fingerprint;
  return core::write_atomic(path, core::dump_json(doc) + "\n", 0600);
}

}  // namespace halvo::phone
