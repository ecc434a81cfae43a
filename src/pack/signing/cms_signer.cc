/*
 * Assembles a CMS signature in stages: an unfinished structure gets its signer, certificates and
 * signed attributes, and is then finalised over the primary code directory. The order matters,
 * because CMS_final signs the signed attributes and a timestamp covers the value that results. A
 * stage that fails ends the work with a sentence holding libcrypto's reason or the timestamper's
 * own.
 */
#include "pack/signing/cms_signer.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>

#include "pack/macho/code_signature.h"
#include "pack/macho/digest.h"
#include "pack/signing/property_list_writer.h"

namespace harrowmint::pack {

namespace {
constexpr const char* kCdhashPlistOid = "1.2.840.113635.100.9.1";
constexpr const char* kCdhashesOid = "1.2.840.113635.100.9.2";

using ContentInfo = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
using Object = std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)>;

// Takes the oldest queued error, then empties the queue so that leftovers cannot turn up in the
// text of a later failure. With nothing queued, the initial "no reason given" stands.
std::string libcryptoFailure(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "no reason given";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + " (" + text + ")";
}

// The 1 limits OBJ_txt2obj to dotted numbers, so names are not looked up. On failure the handle is
// null, which both callers test.
Object objectOf(const char* dotted) { return Object(OBJ_txt2obj(dotted, 1), ASN1_OBJECT_free); }

// 1.2.840.113635.100.9.1: an XML plist {cdhashes: [20 bytes of each
// directory's hash]} as an OCTET STRING.
bool addCdhashPlist(CMS_SignerInfo* signer, const std::vector<std::string_view>& directories) {
  std::vector<PlistValue> hashes;
  // Each 32-byte SHA-256 is cut to its first kCdhashBytes here, while addCdhashes records it
  // whole.
  for (std::string_view directory : directories)
    hashes.push_back(plistData(digestOf(DigestKind::Sha256, directory).substr(0, kCdhashBytes)));
  std::string xml = propertyListXml(plistDictionary({{"cdhashes", plistArray(std::move(hashes))}}));
  Object oid = objectOf(kCdhashPlistOid);
  return oid && CMS_signed_add1_attr_by_OBJ(signer, oid.get(), V_ASN1_OCTET_STRING, xml.data(),
                                            static_cast<int>(xml.size())) == 1;
}

// 1.2.840.113635.100.9.2: for each directory a SEQUENCE of its hash's
// algorithm and its whole hash, all values of the one attribute.
bool addCdhashes(CMS_SignerInfo* signer, const std::vector<std::string_view>& directories) {
  Object oid = objectOf(kCdhashesOid);
  if (!oid) return false;
  std::unique_ptr<X509_ATTRIBUTE, decltype(&X509_ATTRIBUTE_free)> attribute(X509_ATTRIBUTE_new(), X509_ATTRIBUTE_free);
  if (!attribute || X509_ATTRIBUTE_set1_object(attribute.get(), oid.get()) != 1) return false;
  for (std::string_view directory : directories) {
    std::string hash = digestOf(DigestKind::Sha256, directory);
    std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)> pair(
        sk_ASN1_TYPE_new_null(), [](ASN1_SEQUENCE_ANY* list) { sk_ASN1_TYPE_pop_free(list, ASN1_TYPE_free); });
    ASN1_TYPE* algorithm = ASN1_TYPE_new();
    ASN1_TYPE* digest = ASN1_TYPE_new();
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    // Nothing has been pushed on the stack yet, so on failure the three raw objects must be freed
    // by hand; the free functions accept null.
    if (!pair || algorithm == nullptr || digest == nullptr || octets == nullptr ||
        ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(hash.data()),
                              static_cast<int>(hash.size())) != 1) {
      ASN1_TYPE_free(algorithm);
      ASN1_TYPE_free(digest);
      ASN1_OCTET_STRING_free(octets);
      return false;
    }
    // ASN1_TYPE_set takes over the pointer it is given, so digest now owns octets. Once pushed,
    // both elements are freed along with pair.
    ASN1_TYPE_set(algorithm, V_ASN1_OBJECT, OBJ_nid2obj(NID_sha256));
    ASN1_TYPE_set(digest, V_ASN1_OCTET_STRING, octets);
    sk_ASN1_TYPE_push(pair.get(), algorithm);
    sk_ASN1_TYPE_push(pair.get(), digest);
    unsigned char* der = nullptr;
    int length = i2d_ASN1_SEQUENCE_ANY(pair.get(), &der);
    if (length <= 0) return false;
    // This copies der and adds a value without replacing earlier ones: two directories give one
    // attribute with two SEQUENCE values. The copy lets der be freed straight after.
    int added = X509_ATTRIBUTE_set1_data(attribute.get(), V_ASN1_SEQUENCE, der, length);
    OPENSSL_free(der);
    if (added != 1) return false;
  }
  return CMS_signed_add1_attr(signer, attribute.get()) == 1;
}
}  // namespace

std::variant<CmsSignature, std::string> signCodeDirectories(const CmsRequest& request) {
  const SigningIdentity& identity = *request.identity;
  // CMS_PARTIAL puts off signing until CMS_final, which leaves room to add attributes.
  // CMS_DETACHED keeps the content out of the result, CMS_BINARY prevents the line-ending
  // translation that would change the hashed bytes, and CMS_NOSMIMECAP leaves out the S/MIME
  // capabilities attribute.
  constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  ContentInfo cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags), CMS_ContentInfo_free);
  if (!cms) return libcryptoFailure("the CMS signature cannot be started");
  // signer belongs to cms and must not be freed or used after it.
  CMS_SignerInfo* signer = CMS_add1_signer(cms.get(), identity.leaf.get(), identity.key.get(), EVP_sha256(), kFlags);
  if (signer == nullptr) return libcryptoFailure("the identity's key cannot sign");
  for (int index = 0; index < sk_X509_num(identity.chain.get()); ++index) {
    X509* certificate = sk_X509_value(identity.chain.get(), index);
    // The signer's own certificate is in already.
    if (X509_cmp(certificate, identity.leaf.get()) == 0) continue;
    if (CMS_add1_cert(cms.get(), certificate) != 1) return libcryptoFailure("the identity's chain cannot be added");
  }
  // Without a time here, libcrypto adds the current one when it signs. The length of -1 says that
  // the data is an ASN.1 object and not raw bytes, and time->type passes on whether ASN1_TIME_set
  // chose UTCTime or GeneralizedTime.
  if (request.signingTime) {
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> time(ASN1_TIME_set(nullptr, *request.signingTime),
                                                               ASN1_TIME_free);
    if (!time || CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time.get(), -1) != 1)
      return libcryptoFailure("the signing time cannot be set");
  }
  if (!addCdhashes(signer, request.directories) || !addCdhashPlist(signer, request.directories))
    return libcryptoFailure("the code directory hashes cannot be added to the signature");
  // directories must not be empty. Only the first is the signed content; the others are bound
  // through the two hash attributes added above.
  std::string_view primary = request.directories.front();
  std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(primary.data(), static_cast<int>(primary.size())),
                                                    BIO_free);
  if (!content || CMS_final(cms.get(), content.get(), nullptr, kFlags) != 1)
    return libcryptoFailure("the code directory cannot be signed");
  if (request.timestamper) {
    // The value exists only after CMS_final, and the pointer is borrowed from signer. The token
    // goes in as an unsigned attribute because the signed ones are already covered by the
    // signature.
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    auto token = request.timestamper(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                                      static_cast<size_t>(ASN1_STRING_length(value))));
    if (auto* why = std::get_if<std::string>(&token)) return *why;
    const std::string& der = std::get<TimestampToken>(token).der;
    if (CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, der.data(),
                                      static_cast<int>(der.size())) != 1)
      return libcryptoFailure("the timestamp cannot be added to the signature");
  }
  unsigned char* der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return libcryptoFailure("the CMS signature cannot be written");
  CmsSignature signature{std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length))};
  OPENSSL_free(der);
  return signature;
}

}  // namespace harrowmint::pack
