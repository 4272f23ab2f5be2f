#pragma once
// The agent's long-lived TLS identity. The certificate and the public data live in "identity.json" in
// the data directory, the private key in the credential store. An identity is replaced only when its
// key and certificate contradict each other, or when the key is gone and no phone is paired: a new
// identity breaks every paired phone, so every other failure is returned instead.

#include <filesystem>
#include <optional>
#include <string>

#include "agent/trust/certificate.h"
#include "agent/trust/credential_store.h"
#include "core/encoding.h"
#include "core/error.h"

namespace halvo::trust {

// "identity.json" holds a UUID, a name and one certificate (under 2 KiB); the same bound holds for
// the key file of an older layout.
inline constexpr std::size_t kMaxIdentityBytes = 64 * 1024;

// Where the private key is kept in the credential store.
CredentialKey private_key_credential();  // service "halvo", account "tls-private-key"

struct Identity {
  std::string device_id;    // version-4 UUID, 36 characters; never changes
  std::string device_name;  // the computer's current name, else the one stored at creation
  core::Bytes cert_der;
  core::Bytes key_der;      // PKCS#8
  std::string fingerprint;  // lower-case hex SHA-256 of cert_der

  // Loads the identity from `data_dir` and `credentials`, creating it when "identity.json" does not
  // exist. `computer_name` is the system's name now (trust::system_name); nullopt when it has none.
  static core::Result<Identity> open(const std::filesystem::path& data_dir, CredentialStore& credentials,
                                     const std::optional<std::string>& computer_name);
};

}  // namespace halvo::trust
