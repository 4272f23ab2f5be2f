/*
 * Keeps the pairing list in memory and mirrors it to a JSON file. Loading takes the whole file or
 * fails, so a damaged entry cannot silently shorten the list. remember and update_name save what
 * they change, whereas forget touches memory only, which lets remember use it as one step of a
 * larger change. A token comes in as text and only its SHA-256 is kept, so verify hashes what it
 * is given and compares hashes.
 */
#include "agent/trust/pair_store.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "agent/trust/file_presence.h"
#include "agent/trust/text.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/json.h"

namespace halvo::trust {

namespace {

using core::Json;

constexpr std::string_view kFileName = "paired.json";

core::Error format_error(std::string detail) {
  return core::Error(core::ErrorKind::Parse, std::string(kFileName) + " geçersiz: " + detail);
}

// A member of another type gets the same error as an absent one, so callers need no type check of
// their own.
core::Result<std::string> string_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return core::fail(format_error(std::string("\"") + name + "\" eksik"));
  return it->get<std::string>();
}

core::Result<PairedClient> parse_client(const Json& object) {
  if (!object.is_object()) return core::fail(format_error("kayıt bir nesne değil"));
  PairedClient client;
  auto id = string_member(object, "client_id");
  if (!id) return core::fail(id.error());
  auto name = string_member(object, "name");
  if (!name) return core::fail(name.error());
  auto hash = string_member(object, "token_hash");
  if (!hash) return core::fail(hash.error());
  auto paired_at = object.find("paired_at");
  // Negative and fractional values such as -1 or 1.5 are refused here; 0 passes, as unix_seconds
  // produces it for early clocks.
  if (paired_at == object.end() || !paired_at->is_number_unsigned()) {
    return core::fail(format_error("\"paired_at\" eksik"));
  }
  return PairedClient{std::move(*id), std::move(*name), std::move(*hash), paired_at->get<std::uint64_t>()};
}

core::Result<std::vector<PairedClient>> parse_clients(std::string_view text) {
  auto document = core::parse_json(text);
  if (!document) return core::fail(document.error().wrap(std::string(kFileName) + " okunamadı"));
  if (!document->is_object()) return core::fail(format_error("bir nesne değil"));
  auto clients = document->find("clients");
  if (clients == document->end() || !clients->is_array()) return core::fail(format_error("\"clients\" eksik"));
  std::vector<PairedClient> result;
  result.reserve(clients->size());
  for (const Json& entry : *clients) {
    auto client = parse_client(entry);
    // One bad entry fails the whole load. Skipping it would drop that phone from the file for good
    // at the next save.
    if (!client) return core::fail(client.error());
    result.push_back(std::move(*client));
  }
  return result;
}

// The member names must stay those that parse_client requires; a renamed or omitted one would make
// the next load fail.
std::string serialise(const std::vector<PairedClient>& clients) {
  Json list = Json::array();
  for (const PairedClient& client : clients) {
    Json entry = Json::object();
    entry["client_id"] = client.client_id;
    entry["name"] = client.name;
    entry["token_hash"] = client.token_hash;
    entry["paired_at"] = client.paired_at;
    list.push_back(std::move(entry));
  }
  Json document = Json::object();
  document["clients"] = std::move(list);
  return core::dump_json(document, 2);
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Without the clamp a clock 5 seconds before 1970 would turn into 18446744073709551611 in the
  // unsigned cast.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::string display_name(std::string_view stored_name) {
  // Trimming only decides whether the name is blank. A name with outer spaces, such as " phone ",
  // is returned with them.
  if (trust::trim_space(stored_name).empty()) return "Telefon";
  return std::string(stored_name);
}

core::Result<PairStore> PairStore::load(const std::filesystem::path& data_dir) {
  std::filesystem::path path = data_dir / kFileName;
  auto exists = trust::file_exists(path);
  if (!exists) return core::fail(exists.error());
  PairStore store(path);
  // The store already holds the path here, so the first save after a start without a file creates
  // it.
  if (!*exists) return store;
  auto text = core::read_file_limited(path, kMaxPairedBytes);
  if (!text) return core::fail(text.error());
  auto clients = parse_clients(*text);
  if (!clients) return core::fail(clients.error());
  store.clients_ = std::move(*clients);
  return store;
}

core::Result<void> PairStore::save() const {
  if (!path_) return {};
  // A crash mid-write must leave the previous list, not a truncated file that stops every start.
  return core::write_atomic(*path_, serialise(clients_));
}

core::Result<void> PairStore::remember(std::string_view client_id, std::string_view name, std::string_view token,
                                       std::chrono::system_clock::time_point now) {
  // The phone is told the pairing failed when the save fails and never receives this token, so the
  // list goes back to what it was: the phone's earlier pairing keeps working, and no entry for a
  // token nobody holds reaches the file with a later save.
  std::vector<PairedClient> previous = clients_;
  // Removing first keeps one entry per id and moves a phone that pairs again to the end. Its
  // earlier token stops verifying, because that hash goes with the old entry. The copy above has
  // to be taken before this line to be able to undo it.
  forget(client_id);
  clients_.push_back(PairedClient{std::string(client_id), std::string(name), core::sha256_hex(core::as_bytes(token)),
                                  unix_seconds(now)});
  auto saved = save();
  if (!saved) clients_ = std::move(previous);
  return saved;
}

bool PairStore::verify(std::string_view client_id, std::string_view token) const {
  std::string hash = core::sha256_hex(core::as_bytes(token));
  for (const PairedClient& client : clients_) {
    // Neither the id nor the hash length is secret, so an early exit is fine for them. The
    // computed hash has 64 characters, so a stored one of another length cannot match.
    if (client.client_id != client_id || client.token_hash.size() != hash.size()) continue;
    // A mismatch does not end the search: a loaded file may hold several entries with one id, as
    // parse_clients does not look for duplicates.
    if (core::constant_time_equal(core::as_bytes(client.token_hash), core::as_bytes(hash))) return true;
  }
  return false;
}

core::Result<void> PairStore::update_name(std::string_view client_id, std::string_view name) {
  std::string_view trimmed = trust::trim_space(name);
  if (trimmed.empty()) return {};
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&](const PairedClient& client) { return client.client_id == client_id; });
  // Comparing the trimmed form means a phone that reports the same name again, even with extra
  // spaces around it, causes no file write.
  if (it == clients_.end() || it->name == trimmed) return {};
  it->name = std::string(trimmed);
  return save();
}

std::optional<std::string> PairStore::name_of(std::string_view client_id) const {
  for (const PairedClient& client : clients_) {
    if (client.client_id == client_id) return display_name(client.name);
  }
  return std::nullopt;
}

std::vector<PairedEntry> PairStore::entries() const {
  std::vector<PairedEntry> result;
  result.reserve(clients_.size());
  for (const PairedClient& client : clients_) result.push_back({client.client_id, display_name(client.name)});
  return result;
}

void PairStore::forget(std::string_view client_id) {
  std::erase_if(clients_, [&](const PairedClient& client) { return client.client_id == client_id; });
}

std::string PairStore::pairing_code() {
  // Six digits and the terminating zero need 7 bytes, so 8 are enough for the largest value,
  // 999999. The number 42 becomes "000042".
  std::array<char, 8> digits{};
  std::snprintf(digits.data(), digits.size(), "%06u", static_cast<unsigned>(core::random_below(1'000'000)));
  return std::string(digits.data(), 6);
}

std::string PairStore::random_token() {
  std::array<std::uint8_t, 32> bytes{};
  core::random_fill(bytes);
  // remember and verify hash this encoded text, not the 32 raw bytes, so the text must be passed
  // to them unchanged.
  return core::base64url_encode(bytes);
}

}  // namespace halvo::trust
