#pragma once

// The signature of one piece of code in a bundle, checked as macOS checks
// it: a Mach-O file's embedded signature, every slice of it, or the
// detached signature of a bundle without an executable; what it says of its
// signer; and, for a bundle's main code, the slots that bind it to the
// bundle's Info.plist and seal.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pack/macho/code_signature.h"
#include "pack/seal/cms_signature.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

// A path of the bundle (relative to the bundle's folder, as
// "Contents/Resources/foo") that does not hold, and why: "content differs
// from the seal", "missing", "added, not in the seal", "page 12 differs
// (SHA-256)", "Info.plist differs from its slot (SHA-256)", ...
struct SealProblem {
  std::string path;
  std::string why;
};

// What a piece of code says of its signer, from its first signed slice.
struct Signing {
  bool isSigned = false;
  Signer signer = Signer::AdHoc;
  std::optional<CmsVerdict> cms;  // for Signer::Certificate: its CMS signature, verified
  std::string team;               // the leaf's subject OU for a certificate, else the code directory's
  std::string identifier;         // the primary code directory's
  bool hardenedRuntime = false;
  std::set<std::string> cdhashes;  // of every code directory of every slice
  // Why a signature that is there reads as none: the first problem of the
  // first slice whose signature holds no code directory; empty once any
  // slice is signed, or when none carries a signature.
  std::string broken;
};

// The slots a bundle's main code binds to the bundle: its Info.plist and its
// seal, as read (nullopt: none there).
struct BundleItems {
  std::optional<std::string_view> infoPlist;
  std::optional<std::string_view> seal;
};

// Whether bytes are a Mach-O file, thin or universal, with a slice.
bool isMachO(std::string_view bytes);
// The same from a file's first bytes (kMachOHeadBytes are enough) and its
// whole size.
bool isMachO(std::string_view head, uint64_t fileSize);

// A Mach-O file's embedded signature, every slice of it, named shown in
// problems; items are what its bundle binds, for a bundle's main executable
// (else none). A slice signed with a certificate has its CMS signature
// verified, its chain ending in Apple's roots or anchors. Problems are added
// to problems.
Signing checkCodeFile(std::string_view bytes, const std::string& shown, const BundleItems& items,
                      const TrustAnchors& anchors, std::vector<SealProblem>& problems);

// Whether name is one of the files of a detached signature in
// _CodeSignature: CodeDirectory, its alternates, CodeRequirements,
// CodeEntitlements, CodeEntitlementDER, CodeSignature, and the components
// of slots 4, 6 and 8 to 11.
bool isDetachedSignatureFile(std::string_view name);

// The detached signature of a bundle without an executable, in its
// _CodeSignature (signatureFolder, named shownFolder in problems): the code
// directory, its alternates (CodeRequirements-1, ...: the names the signing
// side gives them), the requirements, the entitlements and the CMS
// signature, each a file; the code they cover is the Info.plist. Unsigned
// when there is no CodeDirectory.
Signing checkDetached(const std::string& signatureFolder, const std::string& shownFolder, const BundleItems& items,
                      const TrustAnchors& anchors, std::vector<SealProblem>& problems);

}  // namespace harrowmint::pack
