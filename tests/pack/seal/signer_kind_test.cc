/*
 * Checks how Apple's marks in a signing certificate and in its issuer decide the kind of signer. A
 * table pairs sets of object identifiers with the kind signerKindOf must give, and two names from
 * signerKindName are compared as text. A second test fixes which identifiers
 * isAppleCertificateMark counts as Apple's.
 */
#include "pack/seal/signer_kind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace harrowmint::pack {
namespace {

// The kind from the marks of the leaf and of its issuer, each mark where
// Apple puts it and nowhere else.
TEST(SignerKind, FromTheMarksOfTheLeafAndItsIssuer) {
  const std::string developerIdLeaf = "1.2.840.113635.100.6.1.13";
  const std::string developerIdIssuer = "1.2.840.113635.100.6.2.6";
  const std::string worldwideIssuer = "1.2.840.113635.100.6.2.1";
  struct Case {
    const char* what;
    std::set<std::string> leaf, issuer;
    bool appleCodeSigning;
    SignerKind kind;
  };
  const Case cases[] = {
      {"Developer ID", {developerIdLeaf, "2.5.29.15"}, {developerIdIssuer}, false, SignerKind::DeveloperId},
      {"a Developer ID leaf under another issuer", {developerIdLeaf}, {worldwideIssuer}, false, SignerKind::Unknown},
      {"a Developer ID issuer over another leaf",
       {"1.2.840.113635.100.6.1.12"},
       {developerIdIssuer},
       false,
       SignerKind::Unknown},
      {"Apple Development for macOS",
       {"1.2.840.113635.100.6.1.12"},
       {worldwideIssuer},
       false,
       SignerKind::AppleDevelopment},
      {"Apple Development for iOS",
       {"1.2.840.113635.100.6.1.2"},
       {worldwideIssuer},
       false,
       SignerKind::AppleDevelopment},
      {"the Mac App Store's own", {"1.2.840.113635.100.6.1.9"}, {}, false, SignerKind::MacAppStore},
      {"a submission to the Mac App Store",
       {"1.2.840.113635.100.6.1.7"},
       {worldwideIssuer},
       false,
       SignerKind::MacAppStore},
      {"Apple's own code", {}, {}, true, SignerKind::Apple},
      {"no marks", {"2.5.29.37"}, {"2.5.29.19"}, false, SignerKind::Unknown},
  };
  // The kinds are compared with EXPECT, so a failing row does not stop the rows after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signerKindOf(c.leaf, c.issuer, c.appleCodeSigning), c.kind);
  }
  EXPECT_EQ(signerKindName(SignerKind::DeveloperId), "Developer ID Application");
  EXPECT_EQ(signerKindName(SignerKind::Unknown), "unknown certificate");
}

// The prefix must end at its dot and have something below it: "100.61.1" shares the digits of
// "100.6" but lies in another arc, and "100.6." alone names no mark.
TEST(SignerKind, ApplesMarksAreTheOnesBelowItsCertificateArc) {
  EXPECT_TRUE(isAppleCertificateMark("1.2.840.113635.100.6.1.13"));
  EXPECT_TRUE(isAppleCertificateMark("1.2.840.113635.100.6.2.6"));
  EXPECT_FALSE(isAppleCertificateMark("1.2.840.113635.100.6."));
  EXPECT_FALSE(isAppleCertificateMark("1.2.840.113635.100.9.1"));
  EXPECT_FALSE(isAppleCertificateMark("1.2.840.113635.100.61.1"));
  EXPECT_FALSE(isAppleCertificateMark("2.5.29.15"));
}

}  // namespace
}  // namespace harrowmint::pack
