/*
 * Checks verifyCmsSignature against the code directory and CMS blob read from a real Developer ID
 * app, then against copies with one part altered. The fixture unpacks the app afresh for each test
 * and holds both blobs as plain strings, so a test can edit them without writing the executable
 * back. Each call takes the code directories with the primary first, the CMS bytes and any extra
 * trusted roots, and the verdict's failures, warnings and kind are compared. Forged signatures
 * come from chains generated during the test, which count as trusted only when their root is
 * passed in as an anchor.
 */
#include "pack/seal/cms_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "support/code_signature_edits.h"
#include "support/macho_builder.h"
#include "support/signed_apps.h"
#include "support/temp_dir.h"
#include "support/test_signing_chain.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uint32_t kCmsBlob = 0x10000;
// The real app's secure timestamp and signing time: 2023-03-12 23:28:41 UTC.
constexpr int64_t kSignedAt = 1678663721;
constexpr char kLeafName[] = "Developer ID Application: Mayur Pawashe (ZCK58M894E)";
constexpr char kNoTimestamp[] = "the signature has no secure timestamp, which notarization requires";

// Ends every line with a newline, so {"a", "b"} becomes "a\nb\n" and an empty list becomes "". One
// comparison then checks the texts, their number and their order.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A file that does not read is reported by the EXPECT but does not stop the test: get_if then
// gives null and the result holds no extra roots.
TrustAnchors anchorsFrom(const fs::path& pem) {
  auto anchors = readAnchorFile(pem.string());
  EXPECT_TRUE(std::holds_alternative<std::vector<TrustAnchor>>(anchors));
  TrustAnchors trusted;
  if (auto* read = std::get_if<std::vector<TrustAnchor>>(&anchors)) trusted.extra = *read;
  return trusted;
}

// The Developer ID app's code directory and CMS, as its executable holds
// them.
class RealSignature : public ::testing::Test {
 protected:
  // Leaving SetUp by a skip or a failed ASSERT keeps the test body from running, so the tests can
  // rely on both blobs being non-empty.
  void SetUp() override {
    std::string why;
    auto app = testing::unzipDevSignedApp(work.path(), why);
    if (!app) GTEST_SKIP() << why;
    std::string executable = testing::readFile(*app / "Contents/MacOS/SignedApp");
    directory = testing::signatureBlob(executable, 0);
    cms = testing::signatureBlob(executable, kCmsBlob);
    ASSERT_FALSE(directory.empty());
    ASSERT_FALSE(cms.empty());
  }

  // The test's own chain, copying Apple's marks, for the team given.
  testing::TestSigningChain forgedChain(const std::string& team = "ZCK58M894E") {
    std::string why;
    // The team is part of the folder's name, so one test can hold chains for two teams without the
    // second overwriting the first.
    fs::path folder = work.path() / ("chain-" + team);
    fs::create_directories(folder);
    auto chain = testing::makeTestSigningChain(folder, team, why);
    if (!chain) ADD_FAILURE() << why;
    // ADD_FAILURE does not end the test and an empty chain is returned, so callers check
    // HasFailure() before they sign with it.
    return chain.value_or(testing::TestSigningChain{});
  }

  TempDir work;
  std::string directory;
  std::string cms;
};

// The leaf expired in February 2026; it was valid at the timestamp's time.
TEST_F(RealSignature, HoldsWithItsRealChainAtItsTimestamp) {
  // The empty last argument adds no roots, so the chain has to end in one that is trusted already.
  CmsVerdict verdict = verifyCmsSignature({directory}, cms, {});
  EXPECT_EQ(joined(verdict.failures), "");
  EXPECT_EQ(joined(verdict.warnings), "");
  EXPECT_EQ(verdict.kind, SignerKind::DeveloperId);
  EXPECT_EQ(verdict.commonName, kLeafName);
  EXPECT_EQ(verdict.team, "ZCK58M894E");
  EXPECT_EQ(verdict.timestamp, kSignedAt);
  EXPECT_EQ(verdict.timestampAuthority, "Timestamp Signer NWK2");
  EXPECT_EQ(verdict.signingTime, kSignedAt);
  EXPECT_EQ(verdict.chainRoot, "Apple Root CA");
  EXPECT_FALSE(verdict.chainByAnchor);
}

// Without its token, the time the signer states judges the chain, and the
// missing timestamp is a warning.
TEST_F(RealSignature, WithoutItsTimestampTheSigningTimeJudgesTheChain) {
  // The token is an unsigned attribute of the CMS, so taking it out leaves the signer's signature
  // valid. An empty result would mean that the edit itself failed.
  std::string untimed = testing::withTimestampToken(cms, "");
  ASSERT_FALSE(untimed.empty());
  CmsVerdict verdict = verifyCmsSignature({directory}, untimed, {});
  EXPECT_EQ(joined(verdict.failures), "");
  EXPECT_EQ(joined(verdict.warnings), std::string(kNoTimestamp) + "\n");
  EXPECT_EQ(verdict.timestamp, std::nullopt);
  EXPECT_EQ(verdict.kind, SignerKind::DeveloperId);
  EXPECT_EQ(verdict.chainRoot, "Apple Root CA");
}

// What a forger can change, each named, and never a kind the certificates
// do not prove.
TEST_F(RealSignature, EachForgeryFailsByName) {
  const std::string notCovered(kNotCoveredText);
  testing::TestSigningChain chain = forgedChain();
  testing::TestSigningChain otherTeam = forgedChain("OTHERTEAM1");
  ASSERT_FALSE(HasFailure());
  TrustAnchors forgedRoot = anchorsFrom(chain.root);
  std::string changedDirectory = directory;
  // Flipping one bit keeps the directory's size and changes its hash, which is what the CMS binds.
  changedDirectory[directory.size() - 1] ^= 1;
  std::string forged = testing::signDetached(chain, directory);
  ASSERT_FALSE(forged.empty());

  // The failures field is the whole joined list, so a case also fails when an extra message
  // appears or the order changes.
  struct Case {
    std::string name;
    std::string directory;
    std::string cms;
    TrustAnchors anchors;
    std::string failures;
  };
  std::string randomCms(4000, '\x5a');
  randomCms.replace(1200, 47, "Developer ID Application: Forged (ZCK58M894E)");
  // Each case breaks one thing and keeps the rest valid. The forged cases about binding, team and
  // timestamp pass their own root as an anchor, since otherwise the untrusted chain would be
  // reported too. The real CMS lists code directory hashes, so a changed directory gives five
  // messages: the messageDigest, then a missing and a left-over entry for each of two lists. The
  // forged CMS has no such lists, and the same change gives one.
  const std::vector<Case> cases = {
      {"random bytes carrying the signer's name",
       directory,
       randomCms,
       {},
       "the CMS signature does not read as CMS SignedData\n"},
      {"the code directory changed, the CMS kept",
       changedDirectory,
       cms,
       {},
       notCovered + " (the SHA-256 code directory: its hash is not the signature's messageDigest)\n" + notCovered +
           " (the SHA-256 code directory: its hash is not among the signature's code directory hashes)\n" +
           "the signature lists the hash of a code directory that is not there: one was removed after signing\n" +
           notCovered +
           " (the SHA-256 code directory: its digest is not among the signature's code directory digests)\n" +
           "the signature lists the digest of a code directory that is not there: one was removed after signing\n"},
      {"a chain of the test's own, copying Apple's marks",
       directory,
       forged,
       {},
       "the certificate chain ends in \"Developer ID Certification Authority\", which is none of Apple's roots\n"},
      {"another code directory's CMS", changedDirectory, forged, forgedRoot,
       notCovered + " (the SHA-256 code directory: its hash is not the signature's messageDigest)\n"},
      {"a leaf of another team", directory, testing::signDetached(otherTeam, directory), anchorsFrom(otherTeam.root),
       "the leaf certificate's team (subject OU \"OTHERTEAM1\") is not the code directory's team identifier "
       "\"ZCK58M894E\"\n"},
      {"another signature's timestamp", directory, testing::withTimestampToken(forged, testing::timestampTokenOf(cms)),
       forgedRoot,
       "the timestamp does not stamp this signature: its imprint is not the hash of the signature's value\n"},
      {"no CMS where the code directory is not ad hoc",
       directory,
       "",
       {},
       "the code directory is not ad hoc, yet the signature carries no CMS signature\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmsVerdict verdict = verifyCmsSignature({c.directory}, c.cms, c.anchors);
    EXPECT_EQ(joined(verdict.failures), c.failures);
    // Some of these chains carry Developer ID marks and even a trusted root, yet one failure is
    // enough to withhold the kind.
    EXPECT_EQ(verdict.kind, SignerKind::Unknown);
  }
}

// Every code directory present must be bound: an alternate one added to a
// signature that lists only the primary's hash, or to one that lists none,
// is not covered.
TEST_F(RealSignature, AnAlternateCodeDirectoryTheSignatureDoesNotBindFails) {
  testing::TestSigningChain chain = forgedChain();
  ASSERT_FALSE(HasFailure());
  // The code directory of an unrelated, generated executable: it is well formed, but neither CMS
  // was made for it.
  const std::string alternate = testing::signatureBlob(testing::thinMachO(testing::MachOSlice{}), 0);
  ASSERT_FALSE(alternate.empty());
  const std::string notCovered = std::string(kNotCoveredText) + " (the alternate SHA-256 code directory: ";
  // The primary still matches its own entries, so only the alternate is named, once for each list,
  // and no entry is reported as left over.
  CmsVerdict listed = verifyCmsSignature({directory, alternate}, cms, {});
  EXPECT_EQ(joined(listed.failures), notCovered + "its hash is not among the signature's code directory hashes)\n" +
                                         notCovered +
                                         "its digest is not among the signature's code directory digests)\n");
  // With no lists in the CMS, only messageDigest binds anything, and that covers the first
  // directory. The same CMS passes when the primary is given alone.
  CmsVerdict unlisted =
      verifyCmsSignature({directory, alternate}, testing::signDetached(chain, directory), anchorsFrom(chain.root));
  EXPECT_EQ(joined(unlisted.failures),
            notCovered + "the signature lists no code directory hashes, so it binds the primary alone)\n");
}

// A developer's own root, given with --anchor, is trusted as a root, and
// says so; the kind comes from the marks the chain carries.
TEST_F(RealSignature, ASelfMadeChainHoldsWithItsRootAsAnAnchor) {
  testing::TestSigningChain chain = forgedChain();
  ASSERT_FALSE(HasFailure());
  CmsVerdict verdict =
      verifyCmsSignature({directory}, testing::signDetached(chain, directory), anchorsFrom(chain.root));
  EXPECT_EQ(joined(verdict.failures), "");
  // The generated CMS has no timestamp token, which costs a warning and leaves the failures empty.
  EXPECT_EQ(joined(verdict.warnings), std::string(kNoTimestamp) + "\n");
  EXPECT_EQ(verdict.kind, SignerKind::DeveloperId);
  EXPECT_EQ(verdict.commonName, "Developer ID Application: Forged (ZCK58M894E)");
  // Without the anchor this chain is reported as ending at the intermediate; with it, the chain
  // reaches the root and takes that root's name.
  EXPECT_EQ(verdict.chainRoot, "Forged Root CA");
  EXPECT_TRUE(verdict.chainByAnchor);
}

}  // namespace
}  // namespace harrowmint::pack
