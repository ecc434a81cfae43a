/*
 * Verifies an RFC 3161 token in steps: read it, take its time, compare its imprint with the
 * signature value, verify the authority's signature, then its chain. The first step that fails
 * sets failure and returns, keeping the fields filled so far; no failure means the token holds.
 * The time must be read early, since both later verifications are made as of it.
 */
#include "pack/seal/timestamp_token.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "pack/seal/certificate_chain.h"
#include "pack/seal/openssl_handles.h"

namespace harrowmint::pack {

namespace {
// Whether the imprint is the hash of signatureValue in the imprint's own
// algorithm; why not.
std::optional<std::string> imprintFailure(TS_TST_INFO* info, std::string_view signatureValue) {
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
  const EVP_MD* digest = algorithm != nullptr ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
  if (digest == nullptr) return std::string("the timestamp's imprint uses a hash this check does not know");
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(signatureValue.data(), signatureValue.size(), hash, &length, digest, nullptr) != 1)
    return "the timestamp's imprint cannot be computed: " + takeCryptoError("no digest");
  // Length counts too: a SHA-256 imprint must be exactly the 32 bytes of the hash.
  if (bytesOf(TS_MSG_IMPRINT_get_msg(imprint)) != std::string_view(reinterpret_cast<char*>(hash), length))
    return std::string(
        "the timestamp does not stamp this signature: its imprint is not the hash of the signature's value");
  return std::nullopt;
}
}  // namespace

TimestampVerdict verifyTimestampToken(std::string_view tokenDer, std::string_view signatureValue,
                                      const TrustAnchors& anchors) {
  TimestampVerdict verdict;
  const auto* bytes = reinterpret_cast<const unsigned char*>(tokenDer.data());
  Pkcs7Handle token(d2i_PKCS7(nullptr, &bytes, static_cast<long>(tokenDer.size())));
  TimestampInfoHandle info(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
  if (!info) {
    // Drops what the failed parse left in OpenSSL's error queue, so it cannot surface in a later
    // check's message.
    ERR_clear_error();
    verdict.failure = "the timestamp token does not read as an RFC 3161 token";
    return verdict;
  }
  verdict.time = secondsOf(TS_TST_INFO_get_time(info.get()));
  if (!verdict.time) {
    verdict.failure = "the timestamp token's time does not read";
    return verdict;
  }
  if (auto failure = imprintFailure(info.get(), signatureValue)) {
    verdict.failure = failure;
    return verdict;
  }
  // The authority's signature over the token, and the certificate it names
  // (ESS signing certificate) among those the token carries. The chain is
  // judged below, with Apple's roots and the token's own time.
  STACK_OF(X509)* carried = token->d.sign != nullptr ? token->d.sign->cert : nullptr;
  StoreHandle open(X509_STORE_new());
  X509* signer = nullptr;
  X509_VERIFY_PARAM* parameters = open ? X509_STORE_get0_param(open.get()) : nullptr;
  // Lets a carried certificate end the chain in this store, so a token that leaves out its root
  // can pass this step.
  if (parameters != nullptr) X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  for (int i = 0; open && carried != nullptr && i < sk_X509_num(carried); ++i)
    X509_STORE_add_cert(open.get(), sk_X509_value(carried, i));
  // Without this the check would use the current time and fail for an authority certificate that
  // has expired since.
  if (parameters != nullptr) X509_VERIFY_PARAM_set_time(parameters, static_cast<time_t>(*verdict.time));
  if (!open || TS_RESP_verify_signature(token.get(), nullptr, open.get(), &signer) != 1 || signer == nullptr) {
    verdict.failure = "the timestamp's signature does not verify: " + takeCryptoError("no signer");
    return verdict;
  }
  // TS_RESP_verify_signature hands back the signer with a reference of its own, which this handle
  // releases.
  CertificateHandle authority(signer);
  verdict.authority = certificateName(signer);
  CertificateChain chain = verifyCertificateChain(signer, carried, anchors, *verdict.time, ChainUse::Timestamping);
  if (chain.failure) {
    verdict.failure = "the timestamp authority's chain does not hold: " + *chain.failure;
    return verdict;
  }
  verdict.root = chain.root;
  verdict.rootByAnchor = chain.rootByAnchor;
  return verdict;
}

}  // namespace harrowmint::pack
