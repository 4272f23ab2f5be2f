#include "agent/server/tls_config.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "agent/trust/tls_context.h"

namespace halvo::server {

namespace {

// TLS 1.2 suites with ephemeral key exchange and an AEAD cipher; the TLS 1.3 suites are all of that
// kind already. OpenSSL's default list would also offer CBC suites.
constexpr char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

}  // namespace

core::Result<std::shared_ptr<TlsConfig>> server_config(const state::AppState& state) {
  const trust::Identity& identity = state.identity();
  auto context = trust::server_context(identity.cert_der, identity.key_der);
  if (!context) return core::fail(context.error().wrap("TLS yapılandırması kurulamadı"));
  SSL_CTX* native = context->get();
  const bool ok =
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) == 1 && SSL_CTX_set_cipher_list(native, kTls12Ciphers) == 1;
  ERR_clear_error();
  if (!ok) return core::fail(core::ErrorKind::Other, "TLS yapılandırması kurulamadı");
  // The asio context takes over the reference that `context` held.
  return std::make_shared<TlsConfig>(context->release());
}

}  // namespace halvo::server
