/*
 * Decides whether a PKCS#12 file can serve for Developer ID signing and takes from it what a
 * signature needs. The file is decoded, opened with the password and split into key, leaf and
 * chain, held by owning handles before any check can return. The leaf's kind, its dates and its
 * chain are then tested in that order, and the first failure returns its sentence.
 */
#include "pack/signing/identity.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "pack/signing/requirement_compiler.h"

namespace harrowmint::pack {

namespace {
// The first subject entry with this nid as UTF-8, or an empty string when there is none or it does
// not convert; of two OU entries only the first is seen.
std::string subjectEntry(X509* certificate, int nid) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  int index = X509_NAME_get_index_by_NID(subject, nid, -1);
  if (index < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* text = nullptr;
  int length = ASN1_STRING_to_UTF8(&text, value);
  if (length < 0) return {};
  std::string entry(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  OPENSSL_free(text);
  return entry;
}

bool hasExtension(X509* certificate, std::string_view dotted) {
  // The 1 accepts only the dotted-number form, not a registered name; text that is no OID gives
  // null and so the answer false.
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj(std::string(dotted).c_str(), 1),
                                                                ASN1_OBJECT_free);
  return oid && X509_get_ext_by_OBJ(certificate, oid.get(), -1) >= 0;
}

// Whether chain holds every certificate from leaf's issuer up to a
// self-issued root: a signature carries them all, since the check (and
// macOS) pins the root by its fingerprint among the signature's own.
bool chainReachesRoot(X509* leaf, STACK_OF(X509) * chain) {
  X509* current = leaf;
  // The bound ends the walk even where certificates issued each other. With an intermediate and a
  // root, step 0 moves to the intermediate, step 1 to the root, and step 2 finds the root
  // self-issued; an empty chain fails at step 0.
  for (int steps = 0; steps <= sk_X509_num(chain); ++steps) {
    if (current != leaf && X509_check_issued(current, current) == X509_V_OK) return true;
    X509* issuer = nullptr;
    for (int index = 0; index < sk_X509_num(chain) && issuer == nullptr; ++index) {
      X509* candidate = sk_X509_value(chain, index);
      if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK) issuer = candidate;
    }
    if (issuer == nullptr) return false;
    current = issuer;
  }
  return false;
}

// "2026-02-01", the day of an ASN.1 time.
std::string dayOf(const ASN1_TIME* time) {
  struct tm parts {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable date";
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}
}  // namespace

std::variant<SigningIdentity, std::string> readSigningIdentity(std::string_view pkcs12, const std::string& password,
                                                               time_t now) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pkcs12.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> file(d2i_PKCS12(nullptr, &bytes, static_cast<long>(pkcs12.size())),
                                                       PKCS12_free);
  ERR_clear_error();
  if (!file) return std::string("it is not a PKCS#12 file");
  // A file protected by no password opens with an empty one or with none.
  const char* given = password.c_str();
  // PKCS#12 treats an empty password and no password as different inputs, so an empty one that
  // fails is tried again as null; given then becomes null so that PKCS12_parse uses the form that
  // matched.
  if (PKCS12_mac_present(file.get()) && PKCS12_verify_mac(file.get(), given, -1) != 1) {
    if (!password.empty() || PKCS12_verify_mac(file.get(), nullptr, 0) != 1) {
      ERR_clear_error();
      return std::string("the identity's password is wrong");
    }
    given = nullptr;
  }
  EVP_PKEY* key = nullptr;
  X509* leaf = nullptr;
  STACK_OF(X509)* chain = nullptr;
  int parsed = PKCS12_parse(file.get(), given, &key, &leaf, &chain);
  ERR_clear_error();
  SigningIdentity identity;
  identity.key.reset(key);
  identity.leaf.reset(leaf);
  identity.chain.reset(chain != nullptr ? chain : sk_X509_new_null());
  if (parsed != 1) return std::string("it cannot be opened: the password is wrong or the file is damaged");
  if (!identity.key || !identity.leaf) return std::string("it holds no certificate with its private key");
  if (!hasExtension(identity.leaf.get(), kDeveloperIdLeafOid))
    return "its certificate is not a Developer ID Application certificate (it lacks the mark " +
           std::string(kDeveloperIdLeafOid) + ")";
  // X509_cmp_time gives -1 for equal times too, so a certificate counts as expired at the very
  // second of notAfter and as valid from that of notBefore.
  if (X509_cmp_time(X509_get0_notAfter(identity.leaf.get()), &now) < 0)
    return "its certificate expired on " + dayOf(X509_get0_notAfter(identity.leaf.get()));
  if (X509_cmp_time(X509_get0_notBefore(identity.leaf.get()), &now) > 0)
    return "its certificate is not valid before " + dayOf(X509_get0_notBefore(identity.leaf.get()));
  if (!chainReachesRoot(identity.leaf.get(), identity.chain.get()))
    return std::string(
        "it holds the certificate without its chain up to a root: export it with the certificates that issued it "
        "(Developer ID Certification Authority and Apple Root CA), as a signature carries them");
  identity.team = subjectEntry(identity.leaf.get(), NID_organizationalUnitName);
  identity.commonName = subjectEntry(identity.leaf.get(), NID_commonName);
  // The team goes into the requirements and each code directory, so it must be there; an empty
  // common name is let through.
  if (identity.team.empty()) return std::string("its certificate has no team (subject OU)");
  return identity;
}

}  // namespace harrowmint::pack
