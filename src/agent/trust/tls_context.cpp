/*
 * Turns a DER certificate and a PKCS#8 key into an OpenSSL server context. Unreadable input is
 * reported as Parse and a pair that does not belong together as InconsistentIdentity, so a caller
 * can tell the two apart. OpenSSL's error queue belongs to the thread, so it is emptied after
 * failures here; leftovers could be taken for errors of a later TLS call.
 */
#include "agent/trust/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace halvo::trust {

namespace {

// One deleter with an overload per type lets Owned serve them all; another OpenSSL type needs its
// own overload first.
struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

constexpr char kMismatch[] = "kimlik anahtarı sertifika ile eşleşmiyor";

Owned<X509> parse_certificate(std::span<const std::uint8_t> der) {
  const unsigned char* in = der.data();
  Owned<X509> cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  if (cert && in != der.data() + der.size()) cert.reset();  // trailing bytes: not one certificate
  return cert;
}

Owned<EVP_PKEY> parse_pkcs8(std::span<const std::uint8_t> der) {
  const unsigned char* in = der.data();
  Owned<PKCS8_PRIV_KEY_INFO> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(der.size())));
  // The parser moves `in` past what it consumed, so anything short of the end means extra bytes,
  // refused as for the certificate.
  if (!info || in != der.data() + der.size()) return nullptr;
  // The key is a new object, so `info` can be freed on return.
  return Owned<EVP_PKEY>(EVP_PKCS82PKEY(info.get()));
}

}  // namespace

void SslCtxFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

core::Result<void> use_certificate_and_key(SSL_CTX* context, std::span<const std::uint8_t> cert_der,
                                           std::span<const std::uint8_t> key_der) {
  auto cert = parse_certificate(cert_der);
  if (!cert) {
    ERR_clear_error();
    return core::fail(core::ErrorKind::Parse, "sertifika okunamadı");
  }
  auto key = parse_pkcs8(key_der);
  if (!key) {
    ERR_clear_error();
    return core::fail(core::ErrorKind::Parse, "özel anahtar okunamadı");
  }
  // OpenSSL refuses a key of the certificate's type that does not match it already in
  // use_PrivateKey; a key of another type lands in another slot and only the final check sees it.
  bool ok = SSL_CTX_use_certificate(context, cert.get()) == 1 && SSL_CTX_use_PrivateKey(context, key.get()) == 1 &&
            SSL_CTX_check_private_key(context) == 1;
  ERR_clear_error();
  // The context may already hold the new certificate at this point, so a caller should discard it
  // after a failure, as server_context does.
  if (!ok) return core::fail(core::ErrorKind::InconsistentIdentity, kMismatch);
  return {};
}

core::Result<SslCtxPtr> server_context(std::span<const std::uint8_t> cert_der, std::span<const std::uint8_t> key_der) {
  SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
  // The null test must come first, as the setter needs a context. Clients that offer nothing newer
  // than TLS 1.1 fail the handshake.
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return core::fail(core::ErrorKind::Other, "TLS bağlamı oluşturulamadı");
  }
  // In a server this mode means that no certificate is requested from the client.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  if (auto used = use_certificate_and_key(context.get(), cert_der, key_der); !used) return core::fail(used.error());
  return context;
}

}  // namespace halvo::trust
