/*
 * Sorts a signer by the extension OIDs of its leaf and intermediate certificates, which the caller
 * has already gathered into sets, and names the result. The tests run in order and the first that
 * matches decides; no certificate is read or verified here.
 */
#include "pack/seal/signer_kind.h"

namespace harrowmint::pack {

namespace {
// The closing dot keeps a sibling such as 1.2.840.113635.100.60 from matching;
// isAppleCertificateMark also asks for something after it, so the bare prefix is refused.
constexpr std::string_view kAppleMarks = "1.2.840.113635.100.6.";
constexpr char kDeveloperIdLeaf[] = "1.2.840.113635.100.6.1.13";
constexpr char kDeveloperIdIntermediate[] = "1.2.840.113635.100.6.2.6";
constexpr char kMacDevelopmentLeaf[] = "1.2.840.113635.100.6.1.12";
constexpr char kIosDevelopmentLeaf[] = "1.2.840.113635.100.6.1.2";
constexpr char kMacAppStoreLeaf[] = "1.2.840.113635.100.6.1.9";
constexpr char kMacSubmissionLeaf[] = "1.2.840.113635.100.6.1.7";
constexpr char kWorldwideDeveloperRelationsIntermediate[] = "1.2.840.113635.100.6.2.1";
}  // namespace

SignerKind signerKindOf(const std::set<std::string>& leafMarks, const std::set<std::string>& intermediateMarks,
                        bool issuedByAppleCodeSigning) {
  if (issuedByAppleCodeSigning) return SignerKind::Apple;
  auto leaf = [&](const char* oid) { return leafMarks.count(oid) != 0; };
  auto intermediate = [&](const char* oid) { return intermediateMarks.count(oid) != 0; };
  // Both marks are needed: a leaf ending in 6.1.13 under an intermediate marked only 6.2.1 falls
  // through and, with no other mark, ends as Unknown.
  if (leaf(kDeveloperIdLeaf) && intermediate(kDeveloperIdIntermediate)) return SignerKind::DeveloperId;
  // The store's own leaf needs no intermediate mark, unlike the submission leaf below.
  if (leaf(kMacAppStoreLeaf)) return SignerKind::MacAppStore;
  if (intermediate(kWorldwideDeveloperRelationsIntermediate)) {
    if (leaf(kMacDevelopmentLeaf) || leaf(kIosDevelopmentLeaf)) return SignerKind::AppleDevelopment;
    if (leaf(kMacSubmissionLeaf)) return SignerKind::MacAppStore;
  }
  return SignerKind::Unknown;
}

std::string_view signerKindName(SignerKind kind) {
  switch (kind) {
    case SignerKind::DeveloperId:
      return "Developer ID Application";
    case SignerKind::AppleDevelopment:
      return "Apple Development";
    case SignerKind::MacAppStore:
      return "Mac App Store";
    case SignerKind::Apple:
      return "Apple";
    case SignerKind::Unknown:
      break;
  }
  return "unknown certificate";
}

bool isAppleCertificateMark(std::string_view oid) {
  return oid.starts_with(kAppleMarks) && oid.size() > kAppleMarks.size();
}

}  // namespace harrowmint::pack
