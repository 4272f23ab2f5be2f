#pragma once
// The agent's self-signed TLS certificate: ECDSA P-256 signed with SHA-256, subject and issuer
// CN=Halvo, one DNS subject alternative name (the product's multicast-DNS host name), valid from
// 1975-01-01 to 4096-01-01 so that no clock, however wrong, rejects it. Phones recognise the agent by
// the certificate's fingerprint, not by a chain or the dates.

#include <span>
#include <string>
#include <string_view>

#include "core/encoding.h"
#include "core/error.h"

namespace halvo::trust {

// The DNS name in the certificate, fixed at build time.
extern const std::string_view kCertificateHostName;

struct CertificateAndKey {
  core::Bytes cert_der;
  core::Bytes key_der;  // PKCS#8
};

// A new key pair and its self-signed certificate.
core::Result<CertificateAndKey> create_certificate();

// Lower-case hex SHA-256 of the certificate's DER: 64 characters without separators.
std::string fingerprint(std::span<const std::uint8_t> cert_der);

}  // namespace halvo::trust
