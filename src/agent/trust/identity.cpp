/*
 * Opens the agent's lasting identity, a device id, a name, a certificate and its private key, or
 * creates it on the first start. The public part lives in identity.json and the key in the
 * credential store, so loading has to bring both together and check them against each other. When
 * loading fails, may_replace() decides by the kind of error whether a new identity may take over;
 * otherwise the error goes back to the caller and identity.json stays as it is. A replacement
 * first keeps a copy of the old file, because create() overwrites it.
 */
#include "agent/trust/identity.h"

#include "agent/trust/file_presence.h"
#include "agent/trust/pair_store.h"
#include "agent/trust/tls_context.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"

namespace halvo::trust {

namespace {

using core::Json;
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "halvo::identity";
constexpr char kMissingKey[] = "Halvo özel anahtarı bulunamadı. Mevcut eşleşmeleri korumak için kimlik değiştirilmedi.";

struct StoredIdentity {
  std::string device_id;
  std::string device_name;
  core::Bytes cert_der;
};

core::Error format_error(std::string detail) {
  return core::Error(core::ErrorKind::Parse, "identity.json geçersiz: " + std::move(detail));
}

core::Result<StoredIdentity> read_identity_file(const fs::path& path) {
  auto text = core::read_file_limited(path, kMaxIdentityBytes);
  if (!text) return core::fail(text.error());
  auto document = core::parse_json(*text);
  if (!document) return core::fail(document.error().wrap("identity.json okunamadı"));
  if (!document->is_object()) return core::fail(format_error("bir nesne değil"));
  StoredIdentity stored;
  // Pairs each required text member with the field it fills, so that both get the same check and
  // the same error.
  const std::pair<const char*, std::string*> members[] = {{"device_id", &stored.device_id},
                                                          {"device_name", &stored.device_name}};
  for (auto [name, field] : members) {
    auto it = document->find(name);
    if (it == document->end() || !it->is_string()) {
      return core::fail(format_error(std::string("\"") + name + "\" eksik"));
    }
    *field = it->get<std::string>();
  }
  auto cert = document->find("cert_der");
  if (cert == document->end() || !cert->is_string()) return core::fail(format_error("\"cert_der\" eksik"));
  auto der = core::base64_decode(cert->get<std::string>());
  if (!der) return core::fail(format_error("\"cert_der\" Base64 değil"));
  stored.cert_der = std::move(*der);
  return stored;
}

// The key text from the credential store, migrating a key that an older layout kept in a file.
core::Result<std::string> read_key_text(const fs::path& data_dir, CredentialStore& credentials) {
  auto stored = credentials.read(private_key_credential());
  if (!stored) return core::fail(stored.error());
  // An empty secret is treated like a missing one, and the search goes on with the file.
  if (*stored && !(*stored)->empty()) return std::move(**stored);
  fs::path legacy = data_dir / "identity.key";
  auto text = core::read_file_limited(legacy, kMaxIdentityBytes);
  if (!text) {
    // Only a file that does not exist turns into MissingPrivateKey, the kind may_replace() looks
    // for. A file that is there but cannot be read keeps its own error and so cannot lead to a new
    // identity.
    if (text.error().is(core::ErrorKind::NotFound)) return core::fail(core::ErrorKind::MissingPrivateKey, kMissingKey);
    return core::fail(text.error());
  }
  // The store first, the file second: a failed delete leaves the key in both, never in neither.
  if (auto written = credentials.write(private_key_credential(), *text); !written) return core::fail(written.error());
  std::error_code removed;
  // remove() also returns false when the file is already gone, but without an error; that case
  // passes.
  if (!fs::remove(legacy, removed) && removed) {
    return core::fail(core::Error::os(removed, "identity.key silinemedi"));
  }
  return std::move(*text);
}

core::Result<Identity> load(const fs::path& data_dir, CredentialStore& credentials,
                            const std::optional<std::string>& computer_name) {
  auto stored = read_identity_file(data_dir / "identity.json");
  if (!stored) return core::fail(stored.error());
  auto key_text = read_key_text(data_dir, credentials);
  if (!key_text) return core::fail(key_text.error());
  auto key_der = core::base64_decode(*key_text);
  if (!key_der) return core::fail(core::ErrorKind::Parse, "özel anahtar Base64 değil");
  // Built here only as a check that the certificate and the key can serve TLS together; the
  // context is dropped and just its error is used.
  auto context = server_context(stored->cert_der, *key_der);
  if (!context) return core::fail(context.error());
  Identity identity{std::move(stored->device_id),
                    computer_name.value_or(stored->device_name),
                    std::move(stored->cert_der),
                    std::move(*key_der),
                    {}};
  // Computed from the identity's own bytes, since those in `stored` have been moved out by now.
  identity.fingerprint = fingerprint(identity.cert_der);
  return identity;
}

core::Result<Identity> create(const fs::path& data_dir, CredentialStore& credentials,
                              const std::optional<std::string>& computer_name) {
  auto generated = create_certificate();
  if (!generated) return core::fail(generated.error());
  Identity identity{core::uuid_v4(),
                    computer_name.value_or("Halvo"),
                    std::move(generated->cert_der),
                    std::move(generated->key_der),
                    {}};
  identity.fingerprint = fingerprint(identity.cert_der);
  // The key goes first: if it cannot be stored, nothing is on disk and the next start begins afresh.
  if (auto written = credentials.write(private_key_credential(), core::base64_encode(identity.key_der)); !written) {
    return core::fail(written.error());
  }
  Json document = Json::object();
  document["device_id"] = identity.device_id;
  document["device_name"] = identity.device_name;
  document["cert_der"] = core::base64_encode(identity.cert_der);
  // Atomic, so a crash mid-write cannot leave a half file that stops every later start.
  if (auto written = core::write_atomic(data_dir / "identity.json", core::dump_json(document, 2)); !written) {
    return core::fail(written.error());
  }
  return identity;
}

// Whether a failed load may give way to a new identity. Only a contradicting key, or a missing key
// while no phone depends on the identity, qualifies.
core::Result<void> may_replace(const fs::path& data_dir, const core::Error& load_error) {
  // A contradicting key is replaced without looking at the paired phones, unlike a missing one.
  if (load_error.is(core::ErrorKind::InconsistentIdentity)) return {};
  // Errors of other kinds end here. A damaged identity.json, for example, gives a Parse error, and
  // open() returns it without creating anything.
  if (!load_error.is(core::ErrorKind::MissingPrivateKey)) return core::fail(load_error);
  auto store = trust::PairStore::load(data_dir);
  // If the pairings cannot be read, nothing shows that no phone depends on the identity, so the
  // replacement is refused.
  if (!store) return core::fail(store.error());
  // The error returned is the one from loading, which tells the user that the key is missing.
  if (!store->clients().empty()) return core::fail(load_error);
  return {};
}

void keep_rejected_copy(const fs::path& data_dir) {
  auto bytes = core::read_file_limited(data_dir / "identity.json", kMaxIdentityBytes);
  // Kept only to help find out what went wrong: failing to keep it must not stop the new identity.
  if (bytes) (void)core::write_atomic(data_dir / "identity.unrecoverable.json", *bytes);
}

}  // namespace

// Reading, migrating and creating share this one key. Changing either text would make keys that
// are already stored look missing.
CredentialKey private_key_credential() { return CredentialKey{"halvo", "tls-private-key"}; }

core::Result<Identity> Identity::open(const fs::path& data_dir, CredentialStore& credentials,
                                      const std::optional<std::string>& computer_name) {
  auto exists = trust::file_exists(data_dir / "identity.json");
  // Failing to find out is not the same as absence: going on to create() here could overwrite an
  // identity that is still there.
  if (!exists) return core::fail(exists.error());
  if (!*exists) return create(data_dir, credentials, computer_name);
  auto loaded = load(data_dir, credentials, computer_name);
  if (loaded) return loaded;
  if (auto replace = may_replace(data_dir, loaded.error()); !replace) return core::fail(replace.error());
  // Has to run before create(), which writes the new identity.json over the one being copied.
  keep_rejected_copy(data_dir);
  log::warn(kTarget, "bozuk kimlik yenileniyor", {{"error", loaded.error().full_text()}});
  return create(data_dir, credentials, computer_name);
}

}  // namespace halvo::trust
