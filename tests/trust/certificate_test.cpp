/*
 * Creates one certificate and key for the whole suite and reads them back through OpenSSL to check
 * names, validity, algorithms, encoding and fingerprint. Matching, mismatched and malformed pairs
 * then go to server_context, which must accept the first and tell the other two apart by error
 * kind. The tests only read the shared pair; those that need a second identity create their own.
 */
#include "agent/trust/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "agent/trust/tls_context.h"
#include "core/crypto.h"

namespace halvo::trust {
namespace {

// One deleter serves several OpenSSL types: the overload is chosen by pointer type, so another
// type held in Owned needs its own overload here. Pointers from "get0" functions belong to the
// object they came from and must not be wrapped.
struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// d2i_X509 moves the pointer it is given, hence the local copy. Bytes that do not parse give an
// empty result, which callers check before use.
Owned<X509> parse_certificate(const core::Bytes& der) {
  const unsigned char* in = der.data();
  return Owned<X509>(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

// Returns the raw characters instead of a formatted date, so the two-digit and four-digit year
// forms stay distinguishable. The length is passed explicitly rather than relying on a closing
// zero.
std::string time_text(const ASN1_TIME* time) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
}

// A key without a named group, such as an RSA key, gives an empty string, which matches no curve
// name.
std::string curve_of(EVP_PKEY* key) {
  char name[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof name, &length) != 1) return "";
  return name;
}

class CertificateTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the pair is generated a single time. It is kept on
  // the heap until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    auto created = create_certificate();
    ASSERT_TRUE(created.has_value()) << created.error().full_text();
    generated_ = new CertificateAndKey(std::move(*created));
  }
  static void TearDownTestSuite() { delete generated_; }
  static CertificateAndKey* generated_;
};
// Starts as null, so the delete at the end does nothing if creation failed.
CertificateAndKey* CertificateTest::generated_ = nullptr;

TEST_F(CertificateTest, SubjectIssuerAndAlternativeName) {
  auto cert = parse_certificate(generated_->cert_der);
  ASSERT_TRUE(cert);
  char buffer[128];
  X509_NAME_oneline(X509_get_subject_name(cert.get()), buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/CN=Halvo");
  X509_NAME_oneline(X509_get_issuer_name(cert.get()), buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/CN=Halvo");
  // The printed name alone is not enough: this also requires the subject to consist of a single
  // entry.
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(cert.get())), 1);

  // X509_get_ext_d2i returns a new object that the caller has to free. It gives null when the
  // extension is absent and also when it occurs more than once.
  Owned<GENERAL_NAMES> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  ASSERT_TRUE(names);
  ASSERT_EQ(sk_GENERAL_NAME_num(names.get()), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), 0);
  ASSERT_EQ(name->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))), "halvo.local");
  EXPECT_EQ(kCertificateHostName, "halvo.local");
}

TEST_F(CertificateTest, ValidityFrom1975To4096InTheRightTimeTypes) {
  auto cert = parse_certificate(generated_->cert_der);
  ASSERT_TRUE(cert);
  const ASN1_TIME* not_before = X509_get0_notBefore(cert.get());
  const ASN1_TIME* not_after = X509_get0_notAfter(cert.get());
  // X.509 writes dates through 2049 as UTCTime and later ones as GeneralizedTime. The two-digit
  // year 75 is read as 1975, since 50 to 99 belong to the 1900s, whereas 4096 needs all four
  // digits.
  EXPECT_EQ(ASN1_STRING_type(not_before), V_ASN1_UTCTIME);
  EXPECT_EQ(time_text(not_before), "750101000000Z");
  EXPECT_EQ(ASN1_STRING_type(not_after), V_ASN1_GENERALIZEDTIME);
  EXPECT_EQ(time_text(not_after), "40960101000000Z");
}

TEST_F(CertificateTest, EcdsaP256SignedWithSha256AndSelfSigned) {
  auto cert = parse_certificate(generated_->cert_der);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
  ASSERT_NE(public_key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(public_key), EVP_PKEY_EC);
  EXPECT_EQ(curve_of(public_key), "prime256v1");
  // Verifying with the certificate's own public key is what shows it to be self-signed. Errors can
  // come back as negative numbers, so the result is compared with 1 and not merely tested for
  // being non-zero.
  EXPECT_EQ(X509_verify(cert.get(), public_key), 1);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
}

TEST_F(CertificateTest, KeyIsPkcs8AndBelongsToTheCertificate) {
  const unsigned char* in = generated_->key_der.data();
  Owned<PKCS8_PRIV_KEY_INFO> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(generated_->key_der.size())));
  ASSERT_TRUE(info);
  // Parsing has moved the pointer past what it consumed; ending exactly at the end of the buffer
  // shows that nothing follows the key.
  EXPECT_EQ(in, generated_->key_der.data() + generated_->key_der.size());
  // Parsing says nothing about whose key it is. Building a context does, because a key from
  // another certificate is refused there.
  EXPECT_TRUE(server_context(generated_->cert_der, generated_->key_der).has_value());
}

TEST_F(CertificateTest, FingerprintIsLowerHexSha256OfTheDer) {
  std::string text = fingerprint(generated_->cert_der);
  // SHA-256 gives 32 bytes, written as two hex digits each.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(text, core::sha256_hex(generated_->cert_der));
  // The well-known digest of "abc" checks the result independently of core::sha256_hex, and shows
  // that the input is hashed as plain bytes without having to be a certificate.
  EXPECT_EQ(fingerprint(core::as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(CertificateTest, EveryCertificateHasItsOwnKeyAndSerial) {
  auto other = create_certificate();
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->key_der, generated_->key_der);
  auto a = parse_certificate(generated_->cert_der);
  auto b = parse_certificate(other->cert_der);
  // All these certificates carry the same issuer name, so only the serial number keeps the pair of
  // issuer and serial distinct.
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a.get()), X509_get0_serialNumber(b.get())), 0);
}

Owned<EVP_PKEY> rsa_key() { return Owned<EVP_PKEY>(EVP_RSA_gen(2048)); }

// The first call, given no buffer, only reports the length. The second writes and moves its
// pointer to the end, so it gets a separate variable instead of the vector's own data pointer.
core::Bytes pkcs8_of(EVP_PKEY* key) {
  Owned<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key));
  int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  core::Bytes der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
  return der;
}

TEST_F(CertificateTest, TlsContextTellsMismatchFromGarbage) {
  auto other = create_certificate();
  ASSERT_TRUE(other.has_value());
  auto rsa = rsa_key();
  // One byte short: the length stated at the start of the DER now reaches past the end of the
  // data.
  core::Bytes truncated(generated_->key_der.begin(), generated_->key_der.end() - 1);
  core::Bytes garbage{1, 2, 3};
  // InconsistentIdentity is for two parts that are each readable but do not belong together,
  // whether the key differs in value or in type. Parse is for a part that cannot be read, be it
  // the key or the certificate.
  struct Case {
    const char* name;
    core::Bytes cert;
    core::Bytes key;
    core::ErrorKind kind;
  } cases[] = {
      {"key of another P-256 certificate", generated_->cert_der, other->key_der, core::ErrorKind::InconsistentIdentity},
      {"key of another type", generated_->cert_der, pkcs8_of(rsa.get()), core::ErrorKind::InconsistentIdentity},
      {"truncated key", generated_->cert_der, truncated, core::ErrorKind::Parse},
      {"key that is not DER", generated_->cert_der, garbage, core::ErrorKind::Parse},
      {"certificate that is not DER", garbage, generated_->key_der, core::ErrorKind::Parse},
      {"empty key", generated_->cert_der, {}, core::ErrorKind::Parse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = server_context(c.cert, c.key);
    // Has to stop the test here, since the next line reads an error that exists only after a
    // failure.
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().kind(), c.kind);
  }
}

}  // namespace
}  // namespace halvo::trust
