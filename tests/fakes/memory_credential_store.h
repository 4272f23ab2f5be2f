#pragma once
// An in-memory credential store that records every call and can be told to fail like a real one: a
// store that cannot be reached, one that refuses writes, or a locked keyring.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/trust/credential_store.h"

namespace halvo::fakes {

class MemoryCredentialStore final : public trust::CredentialStore {
 public:
  struct Call {
    enum class Op { Read, Write } op;
    trust::CredentialKey key;
    std::string value;  // the secret written; empty for reads

    bool operator==(const Call&) const = default;
  };

  core::Result<std::optional<std::string>> read(const trust::CredentialKey& key) override {
    calls.push_back({Call::Op::Read, key, {}});
    if (locked) return core::fail(core::ErrorKind::Keychain, "anahtar zinciri kilitli");
    if (fail_reads) return core::fail(core::ErrorKind::Keychain, "anahtar zinciri okunamadı");
    auto it = items.find(std::pair(key.service, key.account));
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  core::Result<void> write(const trust::CredentialKey& key, std::string_view secret) override {
    calls.push_back({Call::Op::Write, key, std::string(secret)});
    if (locked) return core::fail(core::ErrorKind::Keychain, "anahtar zinciri kilitli");
    if (fail_writes) return core::fail(core::ErrorKind::Keychain, "anahtar zincirine yazılamadı");
    items[std::pair(key.service, key.account)] = std::string(secret);
    return {};
  }

  std::size_t writes() const {
    std::size_t count = 0;
    for (const Call& call : calls) count += call.op == Call::Op::Write ? 1 : 0;
    return count;
  }

  std::map<std::pair<std::string, std::string>, std::string> items;
  std::vector<Call> calls;
  bool fail_reads = false;
  bool fail_writes = false;
  bool locked = false;
};

}  // namespace halvo::fakes
