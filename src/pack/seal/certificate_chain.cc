/*
 * Decides whether a leaf certificate leads to a trusted root, using libcrypto.
 * verifyCertificateChain fills a store with the roots it trusts, has X509_verify_cert find a path
 * from the leaf at the given time, then judges the leaf's extended key usage itself. The store
 * carries acceptAppleMarks, which libcrypto consults on the errors it meets. A chain that fails
 * comes back with failure set and an empty path; one that holds owns a reference to every
 * certificate in its path.
 */
#include "pack/seal/certificate_chain.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "pack/seal/apple_roots.h"
#include "pack/seal/signer_kind.h"
#include "pack/seal/utc_time.h"

namespace harrowmint::pack {

namespace {
// An extension's OID, dotted.
std::string oidText(const ASN1_OBJECT* object) {
  char text[128];
  // OBJ_obj2txt returns the length the whole text needs, even when it had to cut it. A
  // 128-character OID gives 128, which is not below the buffer's 128, and so yields an empty
  // string instead of a truncated OID.
  int length = OBJ_obj2txt(text, sizeof text, object, /*no_name=*/1);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return {};
  return std::string(text, static_cast<size_t>(length));
}

// Whether every critical extension of certificate that libcrypto does not
// handle is one of Apple's marks.
bool onlyAppleMarksUnhandled(X509* certificate) {
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    if (X509_EXTENSION_get_critical(extension) == 0 || X509_supported_extension(extension) != 0) continue;
    if (!isAppleCertificateMark(oidText(X509_EXTENSION_get_object(extension)))) return false;
  }
  return true;
}

// libcrypto refuses a certificate with a critical extension it does not
// know; Apple's marks are known here, as macOS knows them.
int acceptAppleMarks(int ok, X509_STORE_CTX* context) {
  // libcrypto raises this error once for a certificate, however many critical extensions it does
  // not know, so all of them must be Apple's before it is waived. Returning 1 lets verification go
  // on to its remaining checks.
  if (ok == 0 && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION &&
      onlyAppleMarksUnhandled(X509_STORE_CTX_get_current_cert(context))) {
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
  }
  return ok;
}

std::string quoted(X509* certificate) {
  return certificate == nullptr ? std::string("a certificate") : "\"" + certificateName(certificate) + "\"";
}

// Why the chain failed, in the words of the one who must fix it.
std::string chainFailure(X509_STORE_CTX* context, bool withAnchors, int64_t at) {
  int error = X509_STORE_CTX_get_error(context);
  X509* current = X509_STORE_CTX_get_current_cert(context);
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context);
  // The last certificate of the chain built so far is where the search for an issuer stopped.
  X509* top = built != nullptr && sk_X509_num(built) > 0 ? sk_X509_value(built, sk_X509_num(built) - 1) : current;
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "the certificate chain ends in " + quoted(top) + ", which is none of Apple's roots" +
             (withAnchors ? " nor an --anchor" : "");
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the certificate " + quoted(current) + " had expired at the signing time, " + utcMinuteText(at);
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the certificate " + quoted(current) + " was not yet valid at the signing time, " + utcMinuteText(at);
    default:
      break;
  }
  return "the certificate chain does not hold at " + quoted(current) + ": " + X509_verify_cert_error_string(error);
}

// The store of trusted roots: those offered whose fingerprints are Apple's,
// and every anchor.
StoreHandle trustedRoots(STACK_OF(X509) * offered, const TrustAnchors& anchors) {
  StoreHandle store(X509_STORE_new());
  if (!store) return store;
  for (int i = 0; offered != nullptr && i < sk_X509_num(offered); ++i) {
    X509* certificate = sk_X509_value(offered, i);
    // Offered certificates come with the signature, so a matching fingerprint is what admits one
    // here; the name it claims plays no part.
    if (appleRootNamed(certificateFingerprint(certificate))) X509_STORE_add_cert(store.get(), certificate);
  }
  for (const TrustAnchor& anchor : anchors.extra) {
    CertificateHandle certificate = certificateFromDer(anchor.der);
    if (certificate) X509_STORE_add_cert(store.get(), certificate.get());
  }
  // A context copies the callback when it is initialized, so it must be in the store before
  // X509_STORE_CTX_init.
  X509_STORE_set_verify_cb(store.get(), acceptAppleMarks);
  // A root given twice (offered and anchored) is no error.
  ERR_clear_error();
  return store;
}

// No purpose is set on the verification, so the leaf's use is judged here. A leaf without the
// extension passes; one whose extension lists server authentication alone fails for either use.
std::optional<std::string> usageFailure(X509* leaf, ChainUse use) {
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0) return std::nullopt;
  uint32_t usage = X509_get_extended_key_usage(leaf);
  if (use == ChainUse::CodeSigning && (usage & XKU_CODE_SIGN) == 0)
    return "the certificate " + quoted(leaf) + " is not for code signing (its extended key usage)";
  if (use == ChainUse::Timestamping && (usage & XKU_TIMESTAMP) == 0)
    return "the certificate " + quoted(leaf) + " is not for time stamping (its extended key usage)";
  return std::nullopt;
}
}  // namespace

CertificateChain verifyCertificateChain(X509* leaf, STACK_OF(X509) * offered, const TrustAnchors& anchors, int64_t at,
                                        ChainUse use) {
  CertificateChain chain;
  StoreHandle store = trustedRoots(offered, anchors);
  StoreContextHandle context(X509_STORE_CTX_new());
  if (!store || !context || X509_STORE_CTX_init(context.get(), store.get(), leaf, offered) != 1) {
    chain.failure = "the certificate chain cannot be checked: " + takeCryptoError("out of memory");
    return chain;
  }
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_time(parameters, static_cast<time_t>(at));
  // An anchor may be a developer's intermediate rather than a root.
  if (!anchors.extra.empty()) X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  if (X509_verify_cert(context.get()) != 1) {
    chain.failure = chainFailure(context.get(), !anchors.extra.empty(), at);
    ERR_clear_error();
    return chain;
  }
  if (auto failure = usageFailure(leaf, use)) {
    chain.failure = failure;
    return chain;
  }
  // The context still owns this chain, so each certificate needs a reference of its own before a
  // handle takes it; otherwise both would free it.
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; i < sk_X509_num(built); ++i) {
    X509* certificate = sk_X509_value(built, i);
    X509_up_ref(certificate);
    chain.path.emplace_back(certificate);
  }
  X509* root = chain.path.back().get();
  // The fingerprint decides, so an Apple root that was also given as an anchor still counts as
  // Apple's and leaves rootByAnchor false.
  if (auto name = appleRootNamed(certificateFingerprint(root))) {
    chain.root = std::string(*name);
  } else {
    chain.root = certificateName(root);
    chain.rootByAnchor = true;
  }
  return chain;
}

std::set<std::string> certificateMarks(X509* certificate) {
  std::set<std::string> marks;
  for (int i = 0; i < X509_get_ext_count(certificate); ++i)
    marks.insert(oidText(X509_EXTENSION_get_object(X509_get_ext(certificate, i))));
  return marks;
}

}  // namespace harrowmint::pack
