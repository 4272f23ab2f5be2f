#pragma once
// Loading the agent's certificate and PKCS#8 key into an OpenSSL TLS server context. The identity
// checks that its stored parts belong together exactly the way the control server later builds its
// context, so a pair the server would refuse is caught at start-up.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"

namespace halvo::trust {

struct SslCtxFree {
  void operator()(SSL_CTX* context) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Installs the certificate and key on `context`. DER that does not parse is a Parse error; a key that
// does not belong to the certificate is an InconsistentIdentity error.
core::Result<void> use_certificate_and_key(SSL_CTX* context, std::span<const std::uint8_t> cert_der,
                                           std::span<const std::uint8_t> key_der);

// A TLS server context (TLS 1.2 and 1.3, no client authentication) holding the certificate and key.
core::Result<SslCtxPtr> server_context(std::span<const std::uint8_t> cert_der, std::span<const std::uint8_t> key_der);

}  // namespace halvo::trust
