#pragma once

// A signing identity read from a PKCS#12 file through libcrypto: the leaf
// certificate, its private key and the chain above it, with what a
// signature takes from the leaf (the team from its subject's OU, its
// common name), checked for Developer ID signing before anything is signed.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace harrowmint::pack {

struct X509StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertificateStack = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using CertificateHandle = std::unique_ptr<X509, decltype(&X509_free)>;
using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

struct SigningIdentity {
  CertificateHandle leaf{nullptr, X509_free};
  PrivateKey key{nullptr, EVP_PKEY_free};
  CertificateStack chain;  // the other certificates of the file, never null
  std::string team;        // the leaf's subject OU
  std::string commonName;  // the leaf's subject CN
};

// The identity in the PKCS#12 bytes, opened with password (empty: none;
// a file made with an empty password opens with either), or why not, a
// sentence for the user: "the identity's password is wrong", "it is not a
// PKCS#12 file", "it holds no certificate with its private key", "its
// certificate is not a Developer ID Application certificate (it lacks the
// mark 1.2.840.113635.100.6.1.13)", "its certificate expired on
// 2026-02-01", "its certificate has no team (subject OU)", "it holds the
// certificate without its chain up to a root ...". now is the time
// the certificate must be valid at. The password is never part of a message.
std::variant<SigningIdentity, std::string> readSigningIdentity(std::string_view pkcs12, const std::string& password,
                                                               time_t now);

}  // namespace harrowmint::pack
