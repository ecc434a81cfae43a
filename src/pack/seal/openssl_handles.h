#pragma once

// Owning handles for the libcrypto objects the signature checks hold, each
// freed by its own function, and the few conversions between them and the
// tool's bytes and times.

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace harrowmint::pack {

template <auto Free>
struct FreedBy {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

struct CertificatesFree {
  void operator()(STACK_OF(X509) * certificates) const { sk_X509_pop_free(certificates, X509_free); }
};

using CmsHandle = std::unique_ptr<CMS_ContentInfo, FreedBy<CMS_ContentInfo_free>>;
using CertificateHandle = std::unique_ptr<X509, FreedBy<X509_free>>;
using CertificatesHandle = std::unique_ptr<STACK_OF(X509), CertificatesFree>;
using StoreHandle = std::unique_ptr<X509_STORE, FreedBy<X509_STORE_free>>;
using StoreContextHandle = std::unique_ptr<X509_STORE_CTX, FreedBy<X509_STORE_CTX_free>>;
using Pkcs7Handle = std::unique_ptr<PKCS7, FreedBy<PKCS7_free>>;
using TimestampInfoHandle = std::unique_ptr<TS_TST_INFO, FreedBy<TS_TST_INFO_free>>;

// The DER certificate in der, or null when it is none.
CertificateHandle certificateFromDer(std::string_view der);
// The certificate's DER bytes, and the SHA-256 of them (its fingerprint).
std::string certificateDer(X509* certificate);
std::string certificateFingerprint(X509* certificate);
// The first value of the subject's attribute nid (NID_commonName,
// NID_organizationalUnitName) as UTF-8, empty when there is none.
std::string subjectField(X509* certificate, int nid);
// The subject's common name, else its whole one-line form.
std::string certificateName(X509* certificate);

// The time as seconds since 1970 (UTC), nullopt when it does not read.
std::optional<int64_t> secondsOf(const ASN1_TIME* time);

// The bytes of an ASN.1 string.
std::string_view bytesOf(const ASN1_STRING* string);

// The first error libcrypto queued, as its text, and the queue emptied;
// fallback when there is none.
std::string takeCryptoError(std::string_view fallback);

}  // namespace harrowmint::pack
