#pragma once
// The paired phones: who they are, what they are called and the hash of the secret token each one
// received when the user approved it. The list is mirrored to "paired.json" in the data directory.
// The store has no lock of its own; the application state serialises every use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace halvo::trust {

// Pairing needs the user's approval each time, so even thousands of phones stay far below this; a
// larger file is damaged.
inline constexpr std::size_t kMaxPairedBytes = 4 * 1024 * 1024;

struct PairedClient {
  std::string client_id;
  std::string name;             // as last reported by the phone; may be blank
  std::string token_hash;       // lower-case hex SHA-256 of the token's text
  std::uint64_t paired_at = 0;  // Unix seconds, 0 before 1970

  bool operator==(const PairedClient&) const = default;
};

// One row of the window's device list.
struct PairedEntry {
  std::string client_id;
  std::string display_name;

  bool operator==(const PairedEntry&) const = default;
};

// The name shown for a phone: its stored name unless that is blank, else "Telefon".
std::string display_name(std::string_view stored_name);

class PairStore {
 public:
  // An empty store without a file: nothing is ever written.
  PairStore() = default;
  // An empty store that saves to `file`.
  explicit PairStore(std::filesystem::path file) : path_(std::move(file)) {}

  // Reads "paired.json" from `data_dir`. Only a missing file gives an empty store (with the path);
  // any other failure to read or parse it is an error.
  static core::Result<PairStore> load(const std::filesystem::path& data_dir);

  // Writes the list to the file atomically; succeeds without doing anything when there is no file.
  core::Result<void> save() const;

  // Records the phone with the hash of `token` at the end of the list (replacing earlier entries of
  // the same id) and saves. When the save fails the list is left as it was before the call.
  core::Result<void> remember(std::string_view client_id, std::string_view name, std::string_view token,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  // Whether an entry with exactly this id holds the hash of `token`; compared in constant time.
  bool verify(std::string_view client_id, std::string_view token) const;

  // Stores the trimmed name for the first entry of this id and saves, when it is not blank and differs
  // from the stored one; otherwise succeeds without writing.
  core::Result<void> update_name(std::string_view client_id, std::string_view name);

  // Display name of the first entry with this id; nullopt for an unknown id.
  std::optional<std::string> name_of(std::string_view client_id) const;

  std::vector<PairedEntry> entries() const;

  // Removes every entry of this id without saving; the caller saves.
  void forget(std::string_view client_id);

  // A new verification code: uniform over 000000–999999, six digits with leading zeros.
  static std::string pairing_code();
  // A new token: 32 random bytes, URL-safe Base64 without padding (43 characters).
  static std::string random_token();

  const std::vector<PairedClient>& clients() const { return clients_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::vector<PairedClient> clients_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace halvo::trust
