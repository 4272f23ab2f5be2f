/*
 * Builds a P-256 key pair and a certificate signed with that same key, and returns both in DER
 * form. create_certificate() fills the fields through small helpers, signs, and then encodes the
 * two halves. The OpenSSL objects it allocates are held by owning pointers, so the early returns
 * on failure release them. The signature covers the fields, so whatever is to be changed in the
 * certificate has to be set before the signing step.
 */
#include "agent/trust/certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "core/crypto.h"

#ifndef HALVO_CERTIFICATE_HOST_NAME
#error "HALVO_CERTIFICATE_HOST_NAME must be defined by the build"
#endif

namespace halvo::trust {

const std::string_view kCertificateHostName = HALVO_CERTIFICATE_HOST_NAME;

namespace {

// One deleter with an overload per OpenSSL type; the pointer's type picks the matching free
// function. A new type used with Owned needs its overload here.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

core::Error generator_error(std::string step) {
  return core::Error(core::ErrorKind::Other, "sertifika oluşturulamadı: " + std::move(step));
}

// Times from 2050 on must be GeneralizedTime; the string's length selects the type.
bool set_validity(X509* cert) {
  // The first string has 13 characters and a two-digit year, which makes it a UTCTime, where 75
  // means 1975. The second has 15 characters and a four-digit year, which makes it a
  // GeneralizedTime.
  return ASN1_TIME_set_string(X509_getm_notBefore(cert), "750101000000Z") == 1 &&
         ASN1_TIME_set_string(X509_getm_notAfter(cert), "40960101000000Z") == 1;
}

// A random positive serial number; X.509 wants one and 0 is what an unset certificate carries.
bool set_serial(X509* cert) {
  core::Bytes bytes = core::random_bytes(16);
  // With the top bit clear the DER integer needs no leading zero byte to stay positive, so the
  // serial takes at most 16 bytes.
  bytes[0] &= 0x7F;
  Owned<BIGNUM> number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  // Given an existing integer, the call fills the certificate's own serial in place, so there is
  // no new object to free.
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool set_names(X509* cert) {
  // This points into the certificate, so adding an entry changes the subject directly. The issuer
  // is then copied from it, which is why the common name has to be in place first.
  X509_NAME* name = X509_get_subject_name(cert);
  const auto* common_name = reinterpret_cast<const unsigned char*>("Halvo");
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, common_name, -1, -1, 0) != 1) return false;
  if (X509_set_issuer_name(cert, name) != 1) return false;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  std::string san = "DNS:" + std::string(kCertificateHostName);
  Owned<X509_EXTENSION> extension(X509V3_EXT_nconf_nid(nullptr, &context, NID_subject_alt_name, san.c_str()));
  // X509_add_ext stores a copy, so the extension made here is still freed by its owner.
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

core::Result<core::Bytes> certificate_der(X509* cert) {
  // A first call without a buffer only measures the encoding. The second one writes it and
  // advances the pointer it is given, hence the separate `out`.
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return core::fail(generator_error("DER"));
  core::Bytes der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509(cert, &out) != length) return core::fail(generator_error("DER"));
  return der;
}

core::Result<core::Bytes> pkcs8_der(EVP_PKEY* key) {
  Owned<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key));
  if (!info) return core::fail(generator_error("PKCS#8"));
  int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (length <= 0) return core::fail(generator_error("PKCS#8"));
  core::Bytes der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) != length) return core::fail(generator_error("PKCS#8"));
  return der;
}

}  // namespace

core::Result<CertificateAndKey> create_certificate() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return core::fail(generator_error("anahtar"));
  Owned<X509> cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !set_serial(cert.get()) ||
      !set_validity(cert.get()) || !set_names(cert.get()) || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return core::fail(generator_error("alanlar"));
  }
  // X509_sign returns the signature's size on success, not 1, so success is tested as a positive
  // value.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return core::fail(generator_error("imza"));
  auto cert_der = certificate_der(cert.get());
  if (!cert_der) return core::fail(cert_der.error());
  auto key_der = pkcs8_der(key.get());
  if (!key_der) return core::fail(key_der.error());
  return CertificateAndKey{std::move(*cert_der), std::move(*key_der)};
}

std::string fingerprint(std::span<const std::uint8_t> cert_der) { return core::sha256_hex(cert_der); }

}  // namespace halvo::trust
