#pragma once
// The system's per-user credential store (the keychain): one secret per (service, account). The
// identity keeps its private key here and must tell "no such item" apart from every other failure,
// because only a missing key may ever lead to a new identity.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace halvo::trust {

struct CredentialKey {
  std::string service;
  std::string account;

  bool operator==(const CredentialKey&) const = default;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored secret, or nullopt when the store is reachable and holds no such item. A store that
  // cannot be reached, refuses access or is locked gives a Keychain error, never nullopt.
  virtual core::Result<std::optional<std::string>> read(const CredentialKey& key) = 0;
  // Creates or replaces the item. Failures are Keychain errors.
  virtual core::Result<void> write(const CredentialKey& key, std::string_view secret) = 0;
};

// The platform's store (the Secret Service through libsecret on Linux). Created by the start-up only.
std::unique_ptr<CredentialStore> system_credential_store();

}  // namespace halvo::trust
