// A real app signed with a Developer ID, shipped and started as a developer
// would: its signature checked by pack on the source, by verify on the tree
// the launcher's stages unpack, and on the app a first start installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/seal/bundle_seal.h"
#include "pack/seal/signature_verdict.h"
#include "support/bundle_sandbox.h"
#include "support/code_signature_edits.h"
#include "support/json_value.h"
#include "support/signed_apps.h"
#include "support/temp_dir.h"
#include "support/test_signing_chain.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

// Runs the pack tool on a signed app and compares exit statuses and printed text with exact
// expectations. The fixture unzips the app into a temporary folder and packs it over a bundle in a
// sandbox; each test packs first, then verifies or starts what pack left at that path. Two tests
// change the source before packing, one by adding a file and one by replacing the signature, so
// that the change travels into the shipped bundle. This constant is what the unchanged app must
// yield at each stage, in text and in JSON.
constexpr char kSignatureLine[] =
    "signature: Developer ID Application: Mayur Pawashe (ZCK58M894E), timestamp 2023-03-12 23:28 UTC, chain to "
    "Apple Root CA, no hardened runtime; seal: 1 file holds; ticket: none";

// Googletest builds a new fixture for each test, so a test may edit the source or delete the
// bundle without touching another's.
class SignedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto app = unzipDevSignedApp(work.path(), why);
    // A skip in SetUp also keeps the test body from running, so no test sees an empty source path.
    if (!app) GTEST_SKIP() << why;
    source = *app;
    // The bundle to replace, under the app's own name.
    sandbox.writeStandardInfoPlist();
  }

  // A failed run is returned, not reported, since some tests expect status 1; each caller has to
  // check exitStatus itself.
  LauncherRun tool(std::vector<std::string> arguments) {
    RunOptions options;
    options.executable = PACK_TOOL_PATH;
    options.arguments = std::move(arguments);
    return sandbox.run(options);
  }
  // SetUp has already put a bundle at the target, hence --force. Extra arguments go last, so
  // pack({"--strict"}) ends in "--launcher", the launcher's path, "--strict".
  LauncherRun pack(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"pack",    source.string(), sandbox.bundle().string(),
                                          "--force", "--launcher",    LAUNCHER_PATH};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return tool(arguments);
  }

  TempDir work;
  // Expected messages spell out both names, as in DevSignedApp.app/Contents/MacOS/SignedApp, so a
  // change here has to be made there too.
  BundleSandbox sandbox{"DevSignedApp.app", "SignedApp"};
  fs::path source;
};

// Picks out whole lines of standard error, in order, that report a broken signature or seal. Other
// warnings, such as the missing hardened runtime, are left out, so an empty result does not mean a
// silent run.
std::vector<std::string> signatureProblems(const LauncherRun& run) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(run.standardError)) {
    if (line.find("does not hold") != std::string::npos || line.find("not in the seal") != std::string::npos)
      found.push_back(line);
  }
  return found;
}

TEST_F(SignedApp, ShipsVerifiesAndStartsWithItsSignatureIntact) {
  LauncherRun packed = pack();
  ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
  // The added newline makes the match run to the end of the line, so text after "ticket: none"
  // would fail.
  EXPECT_NE(packed.standardOutput.find(std::string(kSignatureLine) + "\n"), std::string::npos) << packed.standardOutput;
  // Comparing with an empty list, not just asking whether it is empty, prints the offending lines
  // on failure.
  EXPECT_EQ(signatureProblems(packed), std::vector<std::string>{});

  LauncherRun verified = tool({"verify", sandbox.bundle().string()});
  ASSERT_EQ(verified.exitStatus, 0) << verified.standardError;
  EXPECT_NE(verified.standardOutput.find(std::string(kSignatureLine) + "\n"), std::string::npos)
      << verified.standardOutput;
  // Warnings, never failures, for what a release still needs.
  for (const char* expected : {"DevSignedApp.app: signed without the hardened runtime, which notarization requires",
                               "DevSignedApp.app: no notarization ticket is stapled (Contents/CodeResources)"}) {
    EXPECT_NE(verified.standardError.find(std::string("harrowmint-pack: warning: ") + expected), std::string::npos)
        << verified.standardError;
  }

  sandbox.installRecordingOpen();
  LauncherRun started = sandbox.run();
  ASSERT_EQ(started.exitStatus, 0) << started.standardError;
  // The path is the one pack wrote to, but after the start it holds the installed app. The check
  // is called directly here, not through the tool.
  pack::BundleSignature installed = pack::checkBundleSignature(sandbox.bundle().string());
  // The streamed message is evaluated only on failure, so front() is never called on an empty
  // list.
  EXPECT_TRUE(installed.problems.empty()) << installed.problems.front().path << ": " << installed.problems.front().why;
  EXPECT_EQ(pack::signatureLine(installed), kSignatureLine);
}

// The same results as the lines, as one object; a key given twice would
// not parse.
TEST_F(SignedApp, VerifyGivesTheSignatureAsJson) {
  ASSERT_EQ(pack().exitStatus, 0);
  LauncherRun verified = tool({"verify", "--json", sandbox.bundle().string()});
  ASSERT_EQ(verified.exitStatus, 0) << verified.standardError;
  JsonValue json = parseJson(verified.standardOutput);
  // The lists are compared element by element, so a new, missing or moved key fails.
  EXPECT_EQ(json.keys(),
            (std::vector<std::string>{"path", "identifier", "name", "executable", "launcher", "payload", "unpacked",
                                      "bundle", "signature", "download_signature", "verify", "warnings", "refusals",
                                      "error", "message", "first_start_succeeds"}));
  const JsonValue& signature = json["signature"];
  // "signature: " is 11 characters, and the summary is the rest of the line.
  EXPECT_EQ(signature["summary"].text, std::string(kSignatureLine).substr(11));
  EXPECT_EQ(signature["signer"].text, "certificate");
  EXPECT_EQ(signature["certificate"].text, "Developer ID Application");
  EXPECT_EQ(signature["common_name"].text, "Developer ID Application: Mayur Pawashe (ZCK58M894E)");
  EXPECT_EQ(signature["team"].text, "ZCK58M894E");
  // The JSON keeps the seconds that the text line drops: 23:28:41 here, 23:28 there.
  EXPECT_EQ(signature["timestamp"].text, "2023-03-12T23:28:41Z");
  EXPECT_EQ(signature["chain"].text, "Apple Root CA");
  EXPECT_FALSE(signature["chain_trusted_with_anchor"].boolean);
  EXPECT_TRUE(signature["signature_failures"].items.empty());
  EXPECT_FALSE(signature["hardened_runtime"].boolean);
  EXPECT_EQ(signature["seal"]["files_hold"].number, 1);
  EXPECT_TRUE(signature["seal"]["problems"].items.empty());
  EXPECT_EQ(signature["ticket"].text, "none");
  EXPECT_TRUE(json["first_start_succeeds"].boolean);
}

TEST_F(SignedApp, ABrokenSealIsAWarningAndWithStrictAFailure) {
  // Written before pack runs, so both the source and the shipped tree carry the extra file.
  writeFile(source / "Contents/Resources/foo", "added after signing");
  // Begins with the path inside the app, so source / added gives the full expected message: the
  // source folder, a slash, then this text.
  const std::string added = "Contents/Resources/foo: added: not in the seal";
  // Starts at the colon because pack puts the source's full path before it and verify only the
  // bundle's name.
  const std::string gatekeeper =
      ": macOS will refuse to open the app: its signature does not hold (1 path): Gatekeeper says it is damaged "
      "and can't be opened";

  LauncherRun packed = pack();
  ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
  EXPECT_NE(packed.standardError.find("harrowmint-pack: warning: " + (source / added).string() + "\n"),
            std::string::npos)
      << packed.standardError;
  EXPECT_NE(packed.standardError.find("harrowmint-pack: warning: " + source.string() + gatekeeper), std::string::npos)
      << packed.standardError;
  EXPECT_NE(packed.standardOutput.find("seal: 1 path does not hold;"), std::string::npos) << packed.standardOutput;

  LauncherRun verified = tool({"verify", sandbox.bundle().string()});
  EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
  EXPECT_NE(verified.standardError.find("harrowmint-pack: warning: DevSignedApp.app/" + added + "\n"),
            std::string::npos)
      << verified.standardError;

  // The same bundle passed with status 0 above; --strict turns the same findings from warnings
  // into refusals.
  LauncherRun strict = tool({"verify", "--strict", sandbox.bundle().string()});
  EXPECT_EQ(strict.exitStatus, 1);
  EXPECT_NE(strict.standardError.find("harrowmint-pack: refused: DevSignedApp.app/" + added + " (--strict)\n"),
            std::string::npos)
      << strict.standardError;
  EXPECT_NE(strict.standardError.find("harrowmint-pack: refused: DevSignedApp.app" + gatekeeper), std::string::npos)
      << strict.standardError;

  // Without this the bundle from the first pack would still be there, and the last check could not
  // show that a refused pack leaves nothing behind.
  fs::remove_all(sandbox.bundle());
  LauncherRun refused = pack({"--strict"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.standardError.find("harrowmint-pack: refused: " + (source / added).string() + " (--strict)\n"),
            std::string::npos)
      << refused.standardError;
  EXPECT_FALSE(fs::exists(sandbox.bundle()));
}

// A CMS signature of a chain the test made, copying Apple's marks: macOS
// refuses it, so verify says so and --strict fails; with its root given as
// --anchor, pack and verify trust it and say so.
TEST_F(SignedApp, ASelfMadeChainIsRefusedUnlessItsRootIsAnAnchor) {
  fs::create_directories(work.path() / "chain");
  std::string why;
  auto chain = makeTestSigningChain(work.path() / "chain", "ZCK58M894E", why);
  ASSERT_TRUE(chain) << why;
  fs::path executable = source / "Contents/MacOS/SignedApp";
  std::string bytes = readFile(executable);
  // The new signature is made over a blob read from the executable before replaceCms changes the
  // bytes. The resource seal is not touched, which is why the anchored line below still says "1
  // file holds".
  replaceCms(bytes, signDetached(*chain, signatureBlob(bytes, 0)));
  writeFile(executable, bytes);
  const std::string refused =
      "DevSignedApp.app: macOS will refuse to open the app: its signature does not hold (1 path)";
  // Without the anchor the chain is reported as ending at the intermediate; only the anchored runs
  // name Forged Root CA.
  const std::string notApple =
      "DevSignedApp.app/Contents/MacOS/SignedApp: the certificate chain ends in \"Developer ID Certification "
      "Authority\", which is none of Apple's roots";

  ASSERT_EQ(pack().exitStatus, 0);
  LauncherRun verified = tool({"verify", sandbox.bundle().string()});
  EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
  EXPECT_NE(verified.standardError.find("harrowmint-pack: warning: " + notApple + "\n"), std::string::npos)
      << verified.standardError;
  EXPECT_NE(verified.standardError.find("harrowmint-pack: warning: " + refused), std::string::npos)
      << verified.standardError;
  EXPECT_NE(verified.standardOutput.find("signature: does not hold (it names \"Developer ID Application: Forged "
                                         "(ZCK58M894E)\"), no hardened runtime;"),
            std::string::npos)
      << verified.standardOutput;
  EXPECT_NE(verified.standardOutput.find("verify: a first start of " + sandbox.bundle().string() +
                                         " would succeed, but macOS will refuse the app: its signature does not "
                                         "hold\n"),
            std::string::npos)
      << verified.standardOutput;
  LauncherRun strict = tool({"verify", "--strict", sandbox.bundle().string()});
  EXPECT_EQ(strict.exitStatus, 1);
  EXPECT_NE(strict.standardError.find("harrowmint-pack: refused: " + notApple + " (--strict)\n"), std::string::npos)
      << strict.standardError;

  const std::string anchored =
      "signature: Developer ID Application: Forged (ZCK58M894E), no secure timestamp, chain to Forged Root CA "
      "(trusted with --anchor), no hardened runtime; seal: 1 file holds; ticket: none\n";
  LauncherRun packed = pack({"--anchor", chain->root.string()});
  ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
  EXPECT_NE(packed.standardOutput.find(anchored), std::string::npos) << packed.standardOutput;
  // Here the anchor is joined with an equals sign, while pack above takes it as a separate
  // argument, so both spellings are covered.
  LauncherRun trusted = tool({"verify", "--anchor=" + chain->root.string(), sandbox.bundle().string()});
  EXPECT_EQ(trusted.exitStatus, 0) << trusted.standardError;
  EXPECT_NE(trusted.standardOutput.find(anchored), std::string::npos) << trusted.standardOutput;
  EXPECT_EQ(trusted.standardError.find("does not hold"), std::string::npos) << trusted.standardError;
  // The newline matters: the untrusted run also prints " would succeed", but goes on with ", but
  // macOS will refuse the app".
  EXPECT_NE(trusted.standardOutput.find(" would succeed\n"), std::string::npos) << trusted.standardOutput;

  // A file that holds no certificate is no anchor.
  LauncherRun unread = tool({"verify", "--anchor", executable.string(), sandbox.bundle().string()});
  EXPECT_EQ(unread.exitStatus, 1);
  // Standard error is compared whole, so a single further warning would fail this.
  EXPECT_EQ(unread.standardError, "harrowmint-pack: error: --anchor " + executable.string() +
                                      ": holds no PEM certificate; nothing was checked\n");
}

}  // namespace
}  // namespace harrowmint::testing
