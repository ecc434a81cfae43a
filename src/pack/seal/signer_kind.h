#pragma once

// Who signed code, as Apple's certificates say it: by the marks (extension
// OIDs) Apple puts in the leaf certificate and in the intermediate that
// issued it, never by the names in them.

#include <set>
#include <string>
#include <string_view>

namespace harrowmint::pack {

enum class SignerKind {
  DeveloperId,       // leaf 1.2.840.113635.100.6.1.13 under an intermediate marked 1.2.840.113635.100.6.2.6
  AppleDevelopment,  // leaf 100.6.1.12 (macOS) or 100.6.1.2 (iOS) under the WWDR intermediate, 100.6.2.1
  MacAppStore,       // leaf 100.6.1.9 (the store's own), or 100.6.1.7 (submission) under 100.6.2.1
  Apple,             // issued by an Apple Code Signing Certification Authority: Apple's own code
  Unknown,           // none of these
};

// The kind of a leaf with the extension OIDs leafMarks (dotted), issued by
// an intermediate with intermediateMarks; issuedByAppleCodeSigning when
// that intermediate is one of Apple's code signing authorities.
SignerKind signerKindOf(const std::set<std::string>& leafMarks, const std::set<std::string>& intermediateMarks,
                        bool issuedByAppleCodeSigning);

// "Developer ID Application", "Apple Development", "Mac App Store",
// "Apple", "unknown certificate".
std::string_view signerKindName(SignerKind kind);

// Whether oid (dotted) is one of Apple's certificate extensions, which
// Apple marks critical and the check knows: 1.2.840.113635.100.6.*.
bool isAppleCertificateMark(std::string_view oid);

}  // namespace harrowmint::pack
