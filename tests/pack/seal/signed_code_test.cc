/*
 * Runs checkBundleSignature over a real signed app on disk after altering it in the ways a forger
 * could. Each change edits the executable or the seal file and returns the roots to trust, then
 * the whole bundle is checked and its problems are compared by path and text. The page and slot
 * hashes are recomputed after an edit, so the break shows up in the CMS binding and not earlier.
 * The loop puts both files back between cases, because all of them share one unpacked app.
 */
#include "pack/seal/signed_code.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "pack/seal/bundle_seal.h"
#include "pack/seal/cms_signature.h"
#include "pack/seal/signature_verdict.h"
#include "support/code_signature_edits.h"
#include "support/seal_problems.h"
#include "support/signed_apps.h"
#include "support/temp_dir.h"
#include "support/test_signing_chain.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uint32_t kCmsBlob = 0x10000;
// Relative to the app's folder. It also opens each expected problem, since problems are listed by
// the path of the code they concern.
constexpr char kExecutable[] = "Contents/MacOS/SignedApp";
constexpr char kSeal[] = "Contents/_CodeSignature/CodeResources";

using testing::problemsOf;

// If the file does not read, no roots are added, and a chain that depends on them is then reported
// as untrusted.
TrustAnchors anchorsFrom(const fs::path& pem) {
  auto read = readAnchorFile(pem.string());
  TrustAnchors anchors;
  if (auto* found = std::get_if<std::vector<TrustAnchor>>(&read)) anchors.extra = *found;
  return anchors;
}

// The Developer ID app changed as a forger would, and each change named by
// the path of the code whose signature it breaks, through the whole check
// of the bundle.
class ForgedApp : public ::testing::Test {
 protected:
  // A missing sample app skips the test, but a chain that cannot be made fails it. The second
  // chain is tried only after the first succeeds, so the reason printed belongs to the step that
  // failed.
  void SetUp() override {
    std::string why;
    auto unzipped = testing::unzipDevSignedApp(work.path(), why);
    if (!unzipped) GTEST_SKIP() << why;
    app = *unzipped;
    // Taken before any change; later cases build their edits from these bytes and the loop
    // restores them.
    original = testing::readFile(app / kExecutable);
    fs::create_directories(work.path() / "chain");
    fs::create_directories(work.path() / "other");
    auto made = testing::makeTestSigningChain(work.path() / "chain", "ZCK58M894E", why);
    auto other = made ? testing::makeTestSigningChain(work.path() / "other", "OTHERTEAM1", why) : std::nullopt;
    if (!made || !other) GTEST_FAIL() << why;
    chain = *made;
    otherTeam = *other;
  }

  // The executable with its CMS replaced by cms.
  void setCms(std::string_view cms) {
    // Reads the file as it is now, so the new CMS goes on top of whatever was already changed on
    // disk.
    std::string executable = testing::readFile(app / kExecutable);
    testing::replaceCms(executable, cms);
    testing::writeFile(app / kExecutable, executable);
  }
  // Both this and realCms read the saved original, so their results do not depend on edits made to
  // the file.
  std::string primaryDirectory() const { return testing::signatureBlob(original, 0); }
  std::string realCms() const { return testing::signatureBlob(original, kCmsBlob); }

  TempDir work;
  fs::path app;
  std::string original;
  testing::TestSigningChain chain, otherTeam;
};

TEST_F(ForgedApp, EachForgeryFailsByName) {
  const std::string notCovered = std::string(kExecutable) + ": " + std::string(kNotCoveredText);
  const std::string messageDigest = notCovered +
                                    " (the SHA-256 code directory: its hash is not the signature's "
                                    "messageDigest)\n";
  // A code directory that changed while the CMS stayed: every binding
  // names it.
  const std::string rebound =
      messageDigest + notCovered +
      " (the SHA-256 code directory: its hash is not among the signature's code directory hashes)\n" + kExecutable +
      ": the signature lists the hash of a code directory that is not there: one was removed after signing\n" +
      notCovered + " (the SHA-256 code directory: its digest is not among the signature's code directory digests)\n" +
      kExecutable +
      ": the signature lists the digest of a code directory that is not there: one was removed after signing\n";
  struct Case {
    std::string name;
    // A function and not a value, because it changes files: it has to run inside the loop, after
    // the executable has been restored.
    std::function<TrustAnchors()> change;  // the anchors to check with
    std::string problems;
  };
  const std::vector<Case> cases = {
      {"random bytes carrying the signer's name in place of the CMS",
       [&] {
         std::string random(5000, '\x3c');
         random.replace(2000, 46, "Developer ID Application: Forged (ZCK58M894E)");
         setCms(random);
         return TrustAnchors{};
       },
       std::string(kExecutable) + ": the CMS signature does not read as CMS SignedData\n"},
      {"a byte of code changed, its page hashed again, the CMS kept",
       [&] {
         std::string executable = original;
         executable[20000] ^= 1;
         // Without this the changed page would no longer match its hash in the code directory.
         // Hashing it again hides that, but alters the code directory, which the kept CMS does not
         // cover.
         testing::rehashCodePages(executable);
         testing::writeFile(app / kExecutable, executable);
         return TrustAnchors{};
       },
       rebound},
      {"CodeResources changed, its slot and the code directory hashed again",
       [&] {
         std::string seal = testing::readFile(app / kSeal) + "\n";
         testing::writeFile(app / kSeal, seal);
         std::string executable = original;
         // Slot 3 of the code directory holds the hash of CodeResources. Updating it makes the
         // longer seal file match again, so the only break left is between the code directory and
         // the CMS.
         testing::rehashSpecialSlot(executable, 3, seal);
         testing::writeFile(app / kExecutable, executable);
         return TrustAnchors{};
       },
       rebound},
      {"another app's CMS",
       [&] {
         std::string why;
         auto other = testing::signedAppFixture("CodeSignedBoth.bundle", why);
         // Any bytes other than this app's code directory will do, so "x" serves when the other
         // sample is not there. The signer's team and root are both accepted, which leaves
         // messageDigest as the one failure.
         std::string directory = other ? testing::readFile(*other / "Contents/_CodeSignature/CodeDirectory") : "x";
         setCms(testing::signDetached(chain, directory));
         return anchorsFrom(chain.root);
       },
       messageDigest},
      {"a leaf whose team is not the code directory's",
       [&] {
         setCms(testing::signDetached(otherTeam, primaryDirectory()));
         // Trusting this chain's root keeps the team as the only thing wrong.
         return anchorsFrom(otherTeam.root);
       },
       std::string(kExecutable) +
           ": the leaf certificate's team (subject OU \"OTHERTEAM1\") is not the code directory's team identifier "
           "\"ZCK58M894E\"\n"},
      {"a chain of the test's own that copies Apple's marks",
       [&] {
         setCms(testing::signDetached(chain, primaryDirectory()));
         return TrustAnchors{};
       },
       std::string(kExecutable) +
           ": the certificate chain ends in \"Developer ID Certification Authority\", which is none of Apple's "
           "roots\n"},
      {"a timestamp token that stamps another signature",
       [&] {
         // The token is genuine, but its imprint is the hash of the real signature's value, and
         // the new signature has a different value.
         setCms(testing::withTimestampToken(testing::signDetached(chain, primaryDirectory()),
                                            testing::timestampTokenOf(realCms())));
         return anchorsFrom(chain.root);
       },
       std::string(kExecutable) +
           ": the timestamp does not stamp this signature: its imprint is not the hash of the signature's value\n"},
      {"an empty CMS blob where the code directory is not ad hoc",
       [&] {
         setCms("");
         return TrustAnchors{};
       },
       std::string(kExecutable) + ": the code directory is not ad hoc, yet the signature carries no CMS signature\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(app / kExecutable, original);
    // Saved here and written back at the end of the loop, since restoring the executable does not
    // undo a case that edits the seal.
    std::string seal = testing::readFile(app / kSeal);
    // Has to come before the check, as the call both makes the edit and gives the roots to check
    // with.
    TrustAnchors anchors = c.change();
    BundleSignature signature = checkBundleSignature(app.string(), anchors);
    EXPECT_EQ(problemsOf(signature), c.problems);
    // What no certificate proves is never printed as a kind; a CMS blob
    // that does not read is a broken signature.
    const std::string line = signatureLine(signature);
    // The two openings allowed are the ones that name no kind of certificate, so a forged
    // Developer ID cannot appear as the signer.
    EXPECT_TRUE(line.starts_with("signature: does not hold") ||
                line.starts_with("signature: broken code signature: the CMS signature does not read"))
        << line;
    testing::writeFile(app / kSeal, seal);
  }
}

// The same self-made chain is trusted when its root is given as an anchor,
// and the line says so.
TEST_F(ForgedApp, ASelfMadeChainHoldsWithAnAnchor) {
  // The CMS is made over the untouched code directory, so its hash and team both match and trust
  // in the root is all that was lacking.
  setCms(testing::signDetached(chain, primaryDirectory()));
  BundleSignature signature = checkBundleSignature(app.string(), anchorsFrom(chain.root));
  EXPECT_EQ(problemsOf(signature), "");
  // The generated CMS brings the signer, the chain and the missing timestamp; the runtime, seal
  // and ticket parts come from the app itself.
  EXPECT_EQ(signatureLine(signature),
            "signature: Developer ID Application: Forged (ZCK58M894E), no secure timestamp, chain to Forged Root CA "
            "(trusted with --anchor), no hardened runtime; seal: 1 file holds; ticket: none");
}

}  // namespace
}  // namespace harrowmint::pack
