/*
 * Builds BundleSignature values by hand and checks how they are reported: as one line of text, as
 * JSON, and as diagnostics for an app or for a download. No files or certificates are read, so
 * each state can be set directly. The builders stack: a certificate signature starts from the ad
 * hoc one, and the broken and altered ones start from a certificate signature that holds. The
 * expected texts are put together from shared constants, so a change of wording in the reports has
 * to be made here as well.
 */
#include "pack/seal/signature_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_value.h"

namespace harrowmint::pack {
namespace {

// The default value is the unsigned state, with no signer, no seal and no ticket.
BundleSignature unsignedApp() { return {}; }

// One sealed file makes the line use the singular, "1 file holds"; developerId raises the number
// to 37 for the plural.
BundleSignature adHoc(Signer signer = Signer::AdHoc) {
  BundleSignature signature;
  signature.isSigned = true;
  signature.signer = signer;
  signature.sealed = true;
  signature.sealedFiles = 1;
  return signature;
}

// 2023-03-13 01:26:40 UTC.
constexpr int64_t kTimestamp = 1678670800;

// Starts as a signature that holds, with team, timestamp and chain filled in, so a test has to
// state only what it changes.
BundleSignature developerId(bool hardened, bool ticketFile) {
  BundleSignature signature = adHoc(Signer::Certificate);
  CmsVerdict cms;
  cms.kind = SignerKind::DeveloperId;
  cms.commonName = "Developer ID Application: Example Corp (ABCDE12345)";
  cms.team = "ABCDE12345";
  cms.timestamp = kTimestamp;
  cms.chainRoot = "Apple Root CA";
  signature.cms = cms;
  signature.team = "ABCDE12345";
  signature.hardenedRuntime = hardened;
  // A ticket file is recorded as Unchecked, since its presence alone does not show that it is
  // valid.
  signature.ticket = ticketFile ? TicketState::Unchecked : TicketState::None;
  signature.sealedFiles = 37;
  return signature;
}

// A signature whose CMS signature fails a rule, or holds another kind.
BundleSignature withCms(void (*change)(CmsVerdict&)) {
  // The parameter is a plain function pointer, so the lambdas passed in cannot capture anything.
  BundleSignature signature = developerId(true, true);
  change(*signature.cms);
  // Asked after the change, so a verdict that still holds, such as another kind of certificate,
  // adds no problem and the seal keeps its 37 files. A change that makes holds() false must also
  // set a failure, because front() needs a first element. Only that first failure becomes a
  // problem.
  if (!signature.cms->holds()) signature.problems.push_back({"Contents/MacOS/A", signature.cms->failures.front()});
  return signature;
}

// The CMS verdict stays good here, so the line still names the signer and only the seal part
// reports the problems. Each path ends in a newline to show how it is printed: escaped in the
// messages, kept as it is in the JSON.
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
// The verdict's own warning text with the app's name put before it and the codesign option after
// it.
const std::string kNoTimestamp =
    "A.app: the signature has no secure timestamp, which notarization requires (codesign --timestamp)";
// Takes the count in words, such as "1 path" or "2 paths", because the noun changes with the
// number.
std::string doesNotHold(const std::string& paths) {
  return "A.app: macOS will refuse to open the app: its signature does not hold (" + paths +
         "): Gatekeeper says it is damaged and can't be opened, and macOS may end it at launch; sign it again "
         "after the last change";
}
// The time is cut to the minute, not rounded: kTimestamp is 01:26:40 and the line shows 01:26. The
// JSON keeps the seconds.
const std::string kHolds =
    "signature: Developer ID Application: Example Corp (ABCDE12345), timestamp 2023-03-13 01:26 UTC, chain to "
    "Apple Root CA, hardened runtime; ";
const std::string kTicketFile = "ticket: a file is in the ticket's place, not checked";

// The line, and what pack and verify say of each kind of signature: a
// signature that does not hold is a warning per path and one for the whole,
// or with --strict refusals; what only Gatekeeper minds once the app is
// downloaded is a warning, never more.
TEST(SignatureVerdict, TheLineAndTheWarningsOfEachKind) {
  // With strict set, problems of the signature move from warnings to refusals. Both lists are
  // compared in full, so a message in the wrong one fails the case twice.
  struct Case {
    const char* what;
    BundleSignature signature;
    bool strict;
    std::string line;
    std::vector<std::string> warnings, refusals;
  };
  // Several cases set strict and still expect warnings, such as the unsigned and ad hoc apps:
  // strictness does not raise what only Gatekeeper minds. The two broken paths, checked strictly,
  // give three refusals, one for each path and then one for the whole.
  const Case cases[] = {
      {"not signed", unsignedApp(), true, "signature: none; seal: none; ticket: none", {kNotSigned}, {}},
      {"ad hoc", adHoc(), true, "signature: ad hoc; seal: 1 file holds; ticket: none", {kAdHoc}, {}},
      {"by the linker",
       adHoc(Signer::LinkerSigned),
       false,
       "signature: ad hoc, by the linker; seal: 1 file holds; ticket: none",
       {kAdHoc},
       {}},
      {"Developer ID, a file in the ticket's place",
       developerId(true, true),
       true,
       kHolds + "seal: 37 files hold; " + kTicketFile,
       {},
       {}},
      {"no hardened runtime, no ticket",
       developerId(false, false),
       true,
       "signature: Developer ID Application: Example Corp (ABCDE12345), timestamp 2023-03-13 01:26 UTC, chain to "
       "Apple Root CA, no hardened runtime; seal: 37 files hold; ticket: none",
       {kNotHardened, kNoTicket},
       {}},
      {"one path does not hold",
       broken(1),
       false,
       kHolds + "seal: 1 path does not hold; " + kTicketFile,
       {"A.app/Contents/Resources/f0\\n: content differs from the seal", doesNotHold("1 path")},
       {}},
      {"two paths do not hold, strictly",
       broken(2),
       true,
       kHolds + "seal: 2 paths do not hold; " + kTicketFile,
       {},
       {"A.app/Contents/Resources/f0\\n: content differs from the seal (--strict)",
        "A.app/Contents/Resources/f1\\n: content differs from the seal (--strict)",
        doesNotHold("2 paths") + " (--strict)"}},
      {"a CMS signature that does not hold names no kind",
       withCms([](CmsVerdict& cms) {
         // The common name is left in place, so the line has to quote it as a claim and leave out
         // the timestamp and chain, which nothing supports any more.
         cms.kind = SignerKind::Unknown;
         cms.failures = {"the certificate chain ends in \"X\", which is none of Apple's roots"};
       }),
       false,
       "signature: does not hold (it names \"Developer ID Application: Example Corp (ABCDE12345)\"), hardened "
       "runtime; seal: 1 path does not hold; " +
           kTicketFile,
       {"A.app/Contents/MacOS/A: the certificate chain ends in \"X\", which is none of Apple's roots",
        doesNotHold("1 path")},
       {}},
      {"a CMS blob that does not read is a broken signature, its one problem",
       withCms([](CmsVerdict& cms) {
         // The whole verdict is reset first, since a blob that does not parse yields no name, team
         // or chain. The line then gives the failure in place of a signer.
         cms = CmsVerdict{};
         cms.unreadable = true;
         cms.failures = {"the CMS signature does not read as CMS SignedData"};
       }),
       false,
       "signature: broken code signature: the CMS signature does not read as CMS SignedData; seal: 1 path does not "
       "hold; " +
           kTicketFile,
       {"A.app/Contents/MacOS/A: the CMS signature does not read as CMS SignedData", doesNotHold("1 path")},
       {}},
      {"another kind, no timestamp, a root given with --anchor",
       withCms([](CmsVerdict& cms) {
         // No failure is set, so the signature holds under a different kind and the missing
         // timestamp is only a warning, even under strict.
         cms.kind = SignerKind::AppleDevelopment;
         cms.commonName = "Jane Doe (ABCDE12345)";
         cms.timestamp.reset();
         cms.warnings = {"the signature has no secure timestamp, which notarization requires"};
         cms.chainRoot = "Test Root";
         cms.chainByAnchor = true;
       }),
       true,
       "signature: Apple Development, Jane Doe (ABCDE12345), no secure timestamp, chain to Test Root (trusted with "
       "--anchor), hardened runtime; seal: 37 files hold; " +
           kTicketFile,
       {kNoTimestamp},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signatureLine(c.signature), c.line);
    // A new Diagnostics for each case, because it collects messages and takes its strictness when
    // it is constructed.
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
  // A vector comparison, so the order of the keys is fixed as well as their names.
  EXPECT_EQ(json.keys(),
            (std::vector<std::string>{"summary", "signer", "certificate", "common_name", "team", "timestamp", "chain",
                                      "chain_trusted_with_anchor", "signature_failures", "hardened_runtime", "seal",
                                      "ticket", "nested_code"}));
  // The summary is the printed line without its "signature: " label, so the two cannot drift
  // apart.
  EXPECT_EQ(json["summary"].text, signatureLine(broken(1)).substr(std::string("signature: ").size()));
  EXPECT_EQ(json["signer"].text, "certificate");
  EXPECT_EQ(json["certificate"].text, "Developer ID Application");
  EXPECT_EQ(json["common_name"].text, "Developer ID Application: Example Corp (ABCDE12345)");
  EXPECT_EQ(json["team"].text, "ABCDE12345");
  EXPECT_EQ(json["timestamp"].text, "2023-03-13T01:26:40Z");
  EXPECT_EQ(json["chain"].text, "Apple Root CA");
  EXPECT_FALSE(json["chain_trusted_with_anchor"].boolean);
  EXPECT_TRUE(json["signature_failures"].items.empty());
  EXPECT_TRUE(json["hardened_runtime"].boolean);
  EXPECT_TRUE(json["seal"]["sealed"].boolean);
  EXPECT_EQ(json["seal"]["files_hold"].number, 37);
  ASSERT_EQ(json["seal"]["problems"].items.size(), 1u);
  // The raw newline must survive writing and parsing the JSON; the escaped form belongs to the
  // messages alone.
  EXPECT_EQ(json["seal"]["problems"].items[0]["path"].text, "Contents/Resources/f0\n");
  EXPECT_EQ(json["ticket"].text, "unchecked");

  // What an unsigned app lacks is null, not an empty string, while signer and ticket say "none" in
  // words.
  testing::JsonValue none = testing::parseJson(signatureJson(unsignedApp()));
  EXPECT_EQ(none["signer"].text, "none");
  EXPECT_TRUE(none["certificate"].isNull());
  EXPECT_TRUE(none["team"].isNull());
  EXPECT_TRUE(none["timestamp"].isNull());
  EXPECT_TRUE(none["chain"].isNull());
  EXPECT_EQ(none["ticket"].text, "none");
  EXPECT_EQ(testing::parseJson(signatureJson(adHoc(Signer::LinkerSigned)))["signer"].text, "ad hoc, by the linker");
}

// A failed CMS signature's failures are fields of their own, and the kind
// is null: nothing proves it.
TEST(SignatureVerdict, JsonOfASignatureThatDoesNotHold) {
  // The kind is still DeveloperId in this verdict, so the null certificate comes from the failure
  // alone.
  testing::JsonValue json = testing::parseJson(signatureJson(
      withCms([](CmsVerdict& cms) { cms.failures = {"the CMS signature does not read as CMS SignedData"}; })));
  EXPECT_EQ(json["signer"].text, "certificate");
  EXPECT_TRUE(json["certificate"].isNull());
  ASSERT_EQ(json["signature_failures"].items.size(), 1u);
  EXPECT_EQ(json["signature_failures"].items[0].text, "the CMS signature does not read as CMS SignedData");
  // One that does not read at all is a broken signature.
  testing::JsonValue broken = testing::parseJson(signatureJson(withCms([](CmsVerdict& cms) {
    // The failure text is the same as above; the unreadable flag alone turns the signer from
    // "certificate" into "broken".
    cms.unreadable = true;
    cms.failures = {"the CMS signature does not read as CMS SignedData"};
  })));
  EXPECT_EQ(broken["signer"].text, "broken");
  EXPECT_TRUE(broken["certificate"].isNull());
}

// The download is judged as shipped: anything but a Developer ID signature
// that holds is one line, a refusal under --strict.
TEST(SignatureVerdict, TheDownloadsOwnSignature) {
  // The opening is shared by the unsigned and the ad hoc cases, which get the same advice.
  const std::string signIt = "D.app: macOS will refuse to open this download from the internet: sign it";
  struct Case {
    const char* what;
    BundleSignature signature;
    bool strict;
    std::vector<std::string> warnings, refusals;
  };
  // Unlike the app's own check, a missing ticket brings no message here: the Developer ID case has
  // none and expects both lists empty. A broken path is still listed first, followed by the line
  // for the download.
  const Case cases[] = {
      {"not signed", unsignedApp(), false, {signIt}, {}},
      {"signed by the linker, strictly", adHoc(Signer::LinkerSigned), true, {}, {signIt + " (--strict)"}},
      {"Developer ID", developerId(true, false), true, {}, {}},
      {"another kind",
       withCms([](CmsVerdict& cms) { cms.kind = SignerKind::AppleDevelopment; }),
       false,
       {"D.app: macOS will refuse to open this download from the internet: it is signed as Apple Development, not "
        "with a Developer ID Application certificate"},
       {}},
      {"one path does not hold",
       broken(1),
       true,
       {},
       {"D.app/Contents/Resources/f0\\n: content differs from the seal (--strict)",
        "D.app: macOS will refuse to open this download from the internet: its signature does not hold (1 path); "
        "sign it again after the last change (--strict)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnostics diagnostics(c.strict);
    judgeDownloadSignature(c.signature, "D.app", diagnostics);
    // Exactly one of the two lists is filled in each failing case, depending on strict.
    EXPECT_EQ(diagnostics.messages(Severity::Warning), c.warnings);
    EXPECT_EQ(diagnostics.messages(Severity::Refusal), c.refusals);
  }
}

}  // namespace
}  // namespace harrowmint::pack
