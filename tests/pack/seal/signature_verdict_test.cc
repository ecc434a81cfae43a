#include "pack/seal/signature_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_value.h"

namespace harrowmint::pack {
namespace {

BundleSignature unsignedApp() { return {}; }

BundleSignature adHoc(Signer signer = Signer::AdHoc) {
  BundleSignature signature;
  signature.isSigned = true;
  signature.signer = signer;
  signature.sealed = true;
  signature.sealedFiles = 1;
  return signature;
}

BundleSignature developerId(bool hardened, bool stapled) {
  BundleSignature signature = adHoc(Signer::Certificate);
  signature.certificate = "Developer ID";
  signature.team = "ABCDE12345";
  signature.hardenedRuntime = hardened;
  signature.ticketStapled = stapled;
  signature.sealedFiles = 37;
  return signature;
}

BundleSignature broken(size_t paths) {
  BundleSignature signature = developerId(true, true);
  for (size_t i = 0; i < paths; ++i) {
    signature.problems.push_back({"Contents/Resources/f" + std::to_string(i) + "\n", "content differs from the seal"});
  }
  return signature;
}

const std::string kNotSigned =
    "A.app: the app is not signed; Gatekeeper will not open it once downloaded: sign it with a Developer ID and "
    "notarize it (docs/shipping.md)";
const std::string kAdHoc =
    "A.app: the app is signed ad hoc, which is for testing; Gatekeeper will not open it once downloaded: sign it "
    "with a Developer ID and notarize it (docs/shipping.md)";
const std::string kNotHardened =
    "A.app: signed without the hardened runtime, which notarization requires (codesign --options runtime)";
const std::string kNoTicket =
    "A.app: no notarization ticket is stapled (Contents/CodeResources); a Mac that cannot reach Apple when the app "
    "is first opened refuses it: notarize it and run xcrun stapler staple";
std::string doesNotHold(const std::string& paths) {
  return "A.app: its code signature does not hold (" + paths +
         "): Gatekeeper will refuse to open the app, saying it is damaged and can't be opened, and macOS may end it "
         "at launch; sign it again after the last change";
}

// The line, and what pack and verify say of each kind of signature: a
// signature that does not hold is a warning per path and one for the whole,
// or with --strict refusals; what only Gatekeeper minds once the app is
// downloaded is a warning, never more.
TEST(SignatureVerdict, TheLineAndTheWarningsOfEachKind) {
  struct Case {
    const char* what;
    BundleSignature signature;
    bool strict;
    std::string line;
    std::vector<std::string> warnings, refusals;
  };
  const Case cases[] = {
      {"not signed", unsignedApp(), true, "signature: none; seal: none; ticket: none", {kNotSigned}, {}},
      {"ad hoc", adHoc(), true, "signature: ad hoc; seal: 1 file holds; ticket: none", {kAdHoc}, {}},
      {"by the linker",
       adHoc(Signer::LinkerSigned),
       false,
       "signature: ad hoc, by the linker; seal: 1 file holds; ticket: none",
       {kAdHoc},
       {}},
      {"Developer ID, notarized",
       developerId(true, true),
       true,
       "signature: Developer ID, team ABCDE12345, hardened runtime; seal: 37 files hold; ticket: stapled",
       {},
       {}},
      {"no hardened runtime, no ticket",
       developerId(false, false),
       true,
       "signature: Developer ID, team ABCDE12345, no hardened runtime; seal: 37 files hold; ticket: none",
       {kNotHardened, kNoTicket},
       {}},
      {"one path does not hold",
       broken(1),
       false,
       "signature: Developer ID, team ABCDE12345, hardened runtime; seal: 1 path does not hold; ticket: stapled",
       {"A.app/Contents/Resources/f0\\n: content differs from the seal", doesNotHold("1 path")},
       {}},
      {"two paths do not hold, strictly",
       broken(2),
       true,
       "signature: Developer ID, team ABCDE12345, hardened runtime; seal: 2 paths do not hold; ticket: stapled",
       {},
       {"A.app/Contents/Resources/f0\\n: content differs from the seal (--strict)",
        "A.app/Contents/Resources/f1\\n: content differs from the seal (--strict)",
        doesNotHold("2 paths") + " (--strict)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signatureLine(c.signature), c.line);
    Diagnostics diagnostics(c.strict);
    judgeSignature(c.signature, "A.app", diagnostics);
    EXPECT_EQ(diagnostics.messages(Severity::Warning), c.warnings);
    EXPECT_EQ(diagnostics.messages(Severity::Refusal), c.refusals);
  }
}

// The JSON object carries the line's parts as values of their own, the
// problems' paths as they are.
TEST(SignatureVerdict, Json) {
  testing::JsonValue json = testing::parseJson(signatureJson(broken(1)));
  EXPECT_EQ(json.keys(), (std::vector<std::string>{"summary", "signer", "certificate", "team", "hardened_runtime",
                                                   "seal", "ticket", "nested_code"}));
  EXPECT_EQ(json["summary"].text, signatureLine(broken(1)).substr(std::string("signature: ").size()));
  EXPECT_EQ(json["signer"].text, "certificate");
  EXPECT_EQ(json["certificate"].text, "Developer ID");
  EXPECT_EQ(json["team"].text, "ABCDE12345");
  EXPECT_TRUE(json["hardened_runtime"].boolean);
  EXPECT_TRUE(json["seal"]["sealed"].boolean);
  EXPECT_EQ(json["seal"]["files_hold"].number, 37);
  ASSERT_EQ(json["seal"]["problems"].items.size(), 1u);
  EXPECT_EQ(json["seal"]["problems"].items[0]["path"].text, "Contents/Resources/f0\n");
  EXPECT_EQ(json["ticket"].text, "stapled");

  testing::JsonValue none = testing::parseJson(signatureJson(unsignedApp()));
  EXPECT_EQ(none["signer"].text, "none");
  EXPECT_TRUE(none["certificate"].isNull());
  EXPECT_TRUE(none["team"].isNull());
  EXPECT_EQ(none["ticket"].text, "none");
  EXPECT_EQ(testing::parseJson(signatureJson(adHoc(Signer::LinkerSigned)))["signer"].text, "ad hoc, by the linker");
}

}  // namespace
}  // namespace harrowmint::pack
