#pragma once
// What the phone remembers between runs: which agent it paired with, its own identity and the secret
// token. The file holds a secret, so it is written atomically and readable by its owner only.
//
//   {"host": "127.0.0.1", "port": 47621, "client_id": "...", "client_name": "...",
//    "token": "...", "fingerprint": "<64 hex>"}

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace halvo::phone {

struct PhoneState {
  std::string host;
  std::uint16_t port = 0;
  std::string client_id;
  std::string client_name;
  std::string token;
  std::string fingerprint;  // the agent's certificate, pinned for later connections
};

// $XDG_CONFIG_HOME/halvo-phone/state.json, or ~/.config/halvo-phone/state.json.
std::filesystem::path default_state_path();

// nullopt when the file does not exist; a Parse error when it is not such a record.
core::Result<std::optional<PhoneState>> load_state(const std::filesystem::path& path);

// Replaces the file atomically with mode 0600.
core::Result<void> save_state(const std::filesystem::path& path, const PhoneState& state);

}  // namespace halvo::phone
