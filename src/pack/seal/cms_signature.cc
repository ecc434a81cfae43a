/*
 * Decides whether a CMS signature vouches for a set of code directories. verifyCmsSignature builds
 * a CmsCheck, which parses the directories, and then runs check over the CMS bytes: structure
 * first, then the signer's signature, its binding to the directories, the times, the certificate
 * chain and the team. The steps share one CmsVerdict and add failures to it, stopping early where
 * a later step would have nothing to work on. They also feed each other through it: the chain is
 * judged at a time an earlier step stored there.
 */
#include "pack/seal/cms_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <ctime>
#include <set>
#include <utility>
#include <variant>

#include "pack/bundle/property_list.h"
#include "pack/macho/code_signature.h"
#include "pack/seal/apple_roots.h"
#include "pack/seal/certificate_chain.h"
#include "pack/seal/openssl_handles.h"
#include "pack/seal/timestamp_token.h"

namespace harrowmint::pack {

namespace {
// Apple's signed attributes that bind every code directory of a signature,
// not the primary alone: a property list of their code directory hashes,
// and a set of (hash algorithm, digest) pairs.
constexpr char kCdhashesPlistAttribute[] = "1.2.840.113635.100.9.1";
constexpr char kCdhashDigestsAttribute[] = "1.2.840.113635.100.9.2";

using ObjectHandle = std::unique_ptr<ASN1_OBJECT, FreedBy<ASN1_OBJECT_free>>;

struct SequenceFree {
  void operator()(ASN1_SEQUENCE_ANY* sequence) const { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }
};
using SequenceHandle = std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceFree>;

struct Directory {
  CodeDirectory parsed;
  std::string name;  // "the SHA-256 code directory", "the alternate SHA-1 code directory (slot 0x1000)"
};

// Gives the number OBJ_obj2nid returns for the same algorithm, so that a directory's digest kind
// can be compared with the algorithm named in a signed attribute.
int digestNid(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1:
      return NID_sha1;
    case DigestKind::Sha256:
      return NID_sha256;
    case DigestKind::Sha384:
      return NID_sha384;
  }
  return NID_undef;
}

std::string notCovered(const Directory& directory, std::string_view how) {
  return std::string(kNotCoveredText) + " (" + directory.name + ": " + std::string(how) + ")";
}

// The signer's signed attribute with the dotted oid, or null.
X509_ATTRIBUTE* signedAttribute(CMS_SignerInfo* signer, const char* oid) {
  ObjectHandle object(OBJ_txt2obj(oid, /*no_name=*/1));
  if (!object) return nullptr;
  int at = CMS_signed_get_attr_by_OBJ(signer, object.get(), -1);
  return at < 0 ? nullptr : CMS_signed_get_attr(signer, at);
}

// The signer's certificate among those the signature carries.
X509* signerCertificate(CMS_SignerInfo* signer, STACK_OF(X509) * certificates) {
  for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
    X509* certificate = sk_X509_value(certificates, i);
    // The comparison is by the signer's identifier, either issuer and serial number or key
    // identifier, and 0 means a match. The result is borrowed from the stack and must not outlive
    // it.
    if (CMS_SignerInfo_cert_cmp(signer, certificate) == 0) return certificate;
  }
  return nullptr;
}

class CmsCheck {
 public:
  CmsCheck(const std::vector<std::string_view>& codeDirectories, const TrustAnchors& anchors, CmsVerdict& verdict)
      : anchors_(anchors), verdict_(verdict) {
    for (size_t i = 0; i < codeDirectories.size(); ++i) {
      auto directory = readCodeDirectory(codeDirectories[i]);
      if (auto* why = std::get_if<std::string>(&directory)) {
        fail("the code directory does not read: " + *why);
        continue;
      }
      Directory known{std::get<CodeDirectory>(directory), {}};
      known.name = i == 0 ? "the " + std::string(known.parsed.hashName()) + " code directory"
                          : "the alternate " + std::string(known.parsed.hashName()) + " code directory";
      directories_.push_back(std::move(known));
    }
  }

  // Returns early where the rest depends on what is missing: no SignedData, no single signer, no
  // certificate for it or no signed attributes. Other failures are recorded and the checks go on,
  // so one run can report several problems.
  void check(std::string_view cms) {
    if (directories_.empty()) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(cms.data());
    CmsHandle content(d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(cms.size())));
    if (!content || OBJ_obj2nid(CMS_get0_type(content.get())) != NID_pkcs7_signed) {
      ERR_clear_error();
      verdict_.unreadable = true;
      fail("the CMS signature does not read as CMS SignedData");
      return;
    }
    checkContent(content.get());
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(content.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
      fail("the CMS signature has " + std::to_string(signers ? sk_CMS_SignerInfo_num(signers) : 0) +
           " signers, where a code signature has one");
      return;
    }
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    // get1 hands over a new stack with its own references, and leaf points into it, so
    // certificates must outlive every use of leaf below.
    CertificatesHandle certificates(CMS_get1_certs(content.get()));
    X509* leaf = signerCertificate(signer, certificates.get());
    if (leaf == nullptr) {
      fail("the CMS signature does not carry its signer's certificate");
      return;
    }
    verdict_.commonName = subjectField(leaf, NID_commonName);
    verdict_.team = subjectField(leaf, NID_organizationalUnitName);
    // The count is -1 when the attribute set is absent and 0 when it is empty. Without signed
    // attributes there is no messageDigest to compare with the primary code directory.
    if (CMS_signed_get_attr_count(signer) <= 0) {
      fail("the CMS signature has no signed attributes, so it binds no code directory");
      return;
    }
    CMS_SignerInfo_set1_signer_cert(signer, leaf);
    if (CMS_SignerInfo_verify(signer) != 1) {
      ERR_clear_error();
      fail("the signer's signature over its signed attributes does not verify with its certificate's key");
    }
    // The verification above covers the attributes alone; this step ties them to the code
    // directories. The order after it matters: both times must be in the verdict before checkChain
    // picks one.
    checkBinding(signer);
    readSigningTime(signer);
    checkTimestamp(signer);
    checkChain(leaf, certificates.get());
    checkTeam();
  }

 private:
  void fail(std::string why) { verdict_.failures.push_back(std::move(why)); }

  void checkContent(CMS_ContentInfo* content) {
    int type = OBJ_obj2nid(CMS_get0_eContentType(content));
    if (type != NID_pkcs7_data) {
      char name[80];
      OBJ_obj2txt(name, sizeof name, CMS_get0_eContentType(content), 0);
      fail("the CMS signature's content type is " + std::string(name) + ", not id-data");
    }
    ASN1_OCTET_STRING** inner = CMS_get0_content(content);
    if (inner != nullptr && *inner != nullptr)
      fail("the CMS signature carries content of its own, where a code signature's signs the code directory apart");
  }

  // messageDigest over the primary code directory, and Apple's hash
  // attributes over every one.
  void checkBinding(CMS_SignerInfo* signer) {
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    const EVP_MD* digest = digestAlgorithm != nullptr ? EVP_get_digestbyobj(digestAlgorithm->algorithm) : nullptr;
    const Directory& primary = directories_.front();
    // The position -3 makes libcrypto return null unless the attribute occurs exactly once and
    // holds exactly one value, so two competing digests count as none.
    const auto* stated = static_cast<const ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (digest == nullptr) {
      fail("the CMS signature's digest algorithm is none this check knows");
    } else if (stated == nullptr) {
      fail(notCovered(primary, "the signature has no messageDigest"));
    } else if (EVP_Digest(primary.parsed.blob.data(), primary.parsed.blob.size(), hash, &length, digest, nullptr) !=
                   1 ||
               bytesOf(stated) != std::string_view(reinterpret_cast<char*>(hash), length)) {
      fail(notCovered(primary, "its hash is not the signature's messageDigest"));
    }
    ERR_clear_error();
    bool listed = checkCdhashPlist(signer);
    // The call stands left of the || so that it runs even when the property list was found;
    // swapped, a signature with both attributes would have the second one ignored.
    listed = checkCdhashDigests(signer) || listed;
    if (listed) return;
    // Starts at 1 because messageDigest has already dealt with the primary. With neither attribute
    // present, a lone primary adds nothing here, while a primary with two alternates adds two
    // failures.
    for (size_t i = 1; i < directories_.size(); ++i)
      fail(notCovered(directories_[i], "the signature lists no code directory hashes, so it binds the primary alone"));
  }

  // 1.2.840.113635.100.9.1: {"cdhashes": [data]}, each the 20-byte code
  // directory hash; false when absent.
  bool checkCdhashPlist(CMS_SignerInfo* signer) {
    X509_ATTRIBUTE* attribute = signedAttribute(signer, kCdhashesPlistAttribute);
    if (attribute == nullptr) return false;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    auto plist = value != nullptr && value->type == V_ASN1_OCTET_STRING
                     ? readPropertyList(bytesOf(value->value.octet_string))
                     : Result<PlistValue>(Failure{ErrorName::InvalidArgument});
    const PlistValue* hashes = plist ? plist->find("cdhashes") : nullptr;
    if (hashes == nullptr || hashes->kind != PlistValue::Kind::Array) {
      fail("the signature's code directory hashes (1.2.840.113635.100.9.1) do not read");
      // True although it failed: the attribute is there, so the caller must not also report that
      // no hashes are listed.
      return true;
    }
    // A multiset, since each directory uses up one entry. Hashes A and B listed for directories A
    // and B end empty; for A alone, B is left over and reported as removed; for A, B and C, C is
    // reported as not covered.
    std::multiset<std::string> listed;
    for (const PlistValue& item : hashes->items) listed.insert(item.bytes);
    for (const Directory& directory : directories_) {
      auto found = listed.find(directory.parsed.cdhash());
      if (found == listed.end()) {
        fail(notCovered(directory, "its hash is not among the signature's code directory hashes"));
      } else {
        listed.erase(found);
      }
    }
    if (!listed.empty())
      fail("the signature lists the hash of a code directory that is not there: one was removed after signing");
    return true;
  }

  // 1.2.840.113635.100.9.2: a set of SEQUENCE { hash algorithm, digest of
  // the code directory }; false when absent.
  bool checkCdhashDigests(CMS_SignerInfo* signer) {
    X509_ATTRIBUTE* attribute = signedAttribute(signer, kCdhashDigestsAttribute);
    if (attribute == nullptr) return false;
    std::multiset<std::pair<int, std::string>> listed;
    for (int i = 0; i < X509_ATTRIBUTE_count(attribute); ++i) {
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, i);
      SequenceHandle pair;
      if (value != nullptr && value->type == V_ASN1_SEQUENCE) {
        // d2i moves the pointer it is given, so it works on a local copy. The stored value is the
        // whole encoded SEQUENCE, header included, which is the form it parses.
        const unsigned char* bytes = ASN1_STRING_get0_data(value->value.sequence);
        pair.reset(d2i_ASN1_SEQUENCE_ANY(nullptr, &bytes, ASN1_STRING_length(value->value.sequence)));
      }
      ASN1_TYPE* algorithm = pair && sk_ASN1_TYPE_num(pair.get()) == 2 ? sk_ASN1_TYPE_value(pair.get(), 0) : nullptr;
      ASN1_TYPE* digest = algorithm != nullptr ? sk_ASN1_TYPE_value(pair.get(), 1) : nullptr;
      if (algorithm == nullptr || algorithm->type != V_ASN1_OBJECT || digest->type != V_ASN1_OCTET_STRING) {
        ERR_clear_error();
        fail("the signature's code directory digests (1.2.840.113635.100.9.2) do not read");
        return true;
      }
      listed.insert({OBJ_obj2nid(algorithm->value.object), std::string(bytesOf(digest->value.octet_string))});
    }
    for (const Directory& directory : directories_) {
      // Each directory is hashed with its own algorithm and looked up as a pair, so a digest
      // listed under another algorithm does not match.
      auto found =
          listed.find({digestNid(directory.parsed.digest), digestOf(directory.parsed.digest, directory.parsed.blob)});
      if (found == listed.end()) {
        fail(notCovered(directory, "its digest is not among the signature's code directory digests"));
      } else {
        listed.erase(found);
      }
    }
    if (!listed.empty())
      fail("the signature lists the digest of a code directory that is not there: one was removed after signing");
    return true;
  }

  void readSigningTime(CMS_SignerInfo* signer) {
    int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (at < 0) return;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, at), 0);
    // Both time forms are pointers to the same string structure within the union, so reading
    // utctime serves for either.
    if (value != nullptr && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME))
      verdict_.signingTime = secondsOf(reinterpret_cast<const ASN1_TIME*>(value->value.utctime));
  }

  // The token is an unsigned attribute because it is made over the finished signature value, which
  // is why that value is passed on with it. No token gives a warning and the verdict can still
  // hold; a token that does not verify is a failure and leaves the timestamp unset.
  void checkTimestamp(CMS_SignerInfo* signer) {
    int at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (at < 0) {
      verdict_.warnings.push_back("the signature has no secure timestamp, which notarization requires");
      return;
    }
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, at), 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
      fail("the secure timestamp does not read as an RFC 3161 token");
      return;
    }
    TimestampVerdict timestamp =
        verifyTimestampToken(bytesOf(value->value.sequence), bytesOf(CMS_SignerInfo_get0_signature(signer)), anchors_);
    if (timestamp.failure) {
      fail(*timestamp.failure);
      return;
    }
    verdict_.timestamp = timestamp.time;
    verdict_.timestampAuthority = timestamp.authority;
  }

  // At the secure timestamp's time where there is one, as macOS judges it:
  // a certificate that has expired since was valid when it signed. Else at
  // the time the signer states, else now.
  void checkChain(X509* leaf, STACK_OF(X509) * certificates) {
    // With a timestamp of 1000 and a signing time of 900 the chain is judged at 1000; with the
    // signing time alone, at 900; with neither, by the clock, so the result can then change as
    // certificates expire.
    int64_t at = verdict_.timestamp.value_or(verdict_.signingTime.value_or(static_cast<int64_t>(time(nullptr))));
    CertificateChain chain = verifyCertificateChain(leaf, certificates, anchors_, at, ChainUse::CodeSigning);
    if (chain.failure) {
      fail(*chain.failure);
      return;
    }
    verdict_.chainRoot = chain.root;
    verdict_.chainByAnchor = chain.rootByAnchor;
    // path[1] is the leaf's issuer, which in a chain of two is also the root. There is none when
    // the leaf itself is the trusted anchor, and the kind is then judged from the leaf's marks
    // alone.
    X509* intermediate = chain.path.size() >= 2 ? chain.path[1].get() : nullptr;
    verdict_.kind =
        signerKindOf(certificateMarks(leaf), intermediate ? certificateMarks(intermediate) : std::set<std::string>{},
                     intermediate != nullptr && isIssuedByAppleCodeSigning(intermediate));
  }

  static bool isIssuedByAppleCodeSigning(X509* intermediate) {
    return isAppleCodeSigningAuthority(certificateFingerprint(intermediate));
  }

  // An empty team identifier in the directory passes. Otherwise the match is exact: TEAM1 recorded
  // against a leaf with TEAM2 fails.
  void checkTeam() {
    const std::string& recorded = directories_.front().parsed.team;
    if (recorded.empty() || recorded == verdict_.team) return;
    fail("the leaf certificate's team (subject OU \"" + verdict_.team +
         "\") is not the code directory's team identifier \"" + recorded + "\"");
  }

  const TrustAnchors& anchors_;
  CmsVerdict& verdict_;
  std::vector<Directory> directories_;
};
}  // namespace

CmsVerdict verifyCmsSignature(const std::vector<std::string_view>& codeDirectories, std::string_view cms,
                              const TrustAnchors& anchors) {
  CmsVerdict verdict;
  CmsCheck check(codeDirectories, anchors, verdict);
  if (cms.empty()) {
    verdict.failures.push_back("the code directory is not ad hoc, yet the signature carries no CMS signature");
  } else {
    check.check(cms);
  }
  // checkChain sets kind from the chain alone, so a failure in the binding or the team must
  // withdraw it here.
  if (!verdict.holds()) verdict.kind = SignerKind::Unknown;
  ERR_clear_error();
  return verdict;
}

}  // namespace harrowmint::pack
