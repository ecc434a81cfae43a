/*
 * Turns bytes into libcrypto objects, and those objects back into strings, times and error text,
 * so that callers handle no raw libcrypto buffers. Strings are copied out before the library's
 * buffer is freed; bytesOf alone returns a view, which lasts only as long as its argument.
 * Failures come back as null, nullopt, an empty string or a fallback text.
 */
#include "pack/seal/openssl_handles.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <ctime>

namespace harrowmint::pack {

CertificateHandle certificateFromDer(std::string_view der) {
  // d2i_X509 moves the pointer it is given past what it reads, hence a pointer of its own.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  CertificateHandle certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  // A failed parse queues errors, which takeCryptoError would otherwise report for a later,
  // unrelated call.
  ERR_clear_error();
  return certificate;
}

std::string certificateDer(X509* certificate) {
  unsigned char* bytes = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which OPENSSL_free must then
  // release.
  int length = i2d_X509(certificate, &bytes);
  if (length <= 0) return {};
  std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

std::string certificateFingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string subjectField(X509* certificate, int nid) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  // The search starts after the given index, so -1 takes in entry 0.
  int at = X509_NAME_get_index_by_NID(subject, nid, -1);
  if (at < 0) return {};
  unsigned char* text = nullptr;
  int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  if (length < 0) return {};
  std::string field(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  OPENSSL_free(text);
  return field;
}

std::string certificateName(X509* certificate) {
  std::string name = subjectField(certificate, NID_commonName);
  if (!name.empty()) return name;
  char* line = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0);
  if (line == nullptr) return "a certificate without a subject";
  name = line;
  OPENSSL_free(line);
  return name;
}

std::optional<int64_t> secondsOf(const ASN1_TIME* time) {
  struct tm parts {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  // timegm reads the parts as UTC; mktime would shift them by the local time zone.
  return static_cast<int64_t>(timegm(&parts));
}

std::string_view bytesOf(const ASN1_STRING* string) {
  if (string == nullptr) return {};
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
          static_cast<size_t>(ASN1_STRING_length(string))};
}

std::string takeCryptoError(std::string_view fallback) {
  unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0) return std::string(fallback);
  // The reason is null for a code libcrypto has no text for.
  const char* reason = ERR_reason_error_string(error);
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

}  // namespace harrowmint::pack
