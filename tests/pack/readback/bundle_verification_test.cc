#include "pack/readback/bundle_verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/collected_report.h"
#include "support/macho_builder.h"
#include "support/pack_tool_fixture.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::CollectedReport;
using testing::plist;
using testing::TarBuilder;
using testing::writeFile;
using testing::writeMode;

// The archive of an app top with its Info.plist and, unless executable is
// empty, its program at mode.
std::string appArchive(const std::string& top, const std::string& executable = "Example", uint32_t mode = 0755) {
  TarBuilder tar;
  tar.directory(top + "/")
      .directory(top + "/Contents/")
      .file(top + "/Contents/Info.plist", plist("com.example.app", "Example", "Example"));
  if (!executable.empty()) {
    tar.directory(top + "/Contents/MacOS/").file(top + "/Contents/MacOS/" + executable, testing::kAppProgram, mode);
  }
  return tar.end().bytes();
}

// A shipped bundle made by hand: its Info.plist, a launcher that starts on
// a Mac, and a payload; verify's work called as the verb calls it, with
// its temporary folders in a TMPDIR of the test's own.
class VerifyBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp);
    writeFile(bundle / "Contents/Info.plist", plist("com.example.app", "Example", "Example"));
    writeMode(bundle / "Contents/MacOS/Example", testing::thinMachO(testing::MachOSlice{}), 0755);
  }

  void ship(const std::string& payload, const std::string& name = "Example.tar.zst") {
    fs::remove_all(bundle / "Contents/Resources");
    writeFile(bundle / "Contents/Resources" / name, payload);
  }

  ToolOutcome verify(bool strict = false) {
    report = CollectedReport();
    diagnostics = Diagnostics(strict);
    Allocator allocator;
    std::string tmpdir = "TMPDIR=" + tmp.string();
    char* environment[] = {tmpdir.data(), nullptr};
    return verifyBundle(allocator, bundle.string(), {}, environment, diagnostics, report);
  }

  testing::TempDir work;
  const fs::path bundle = work / "Example.app";
  const fs::path tmp = work / "tmp";
  CollectedReport report;
  Diagnostics diagnostics;
};

// A bundle whose first start would succeed: each check passed is a fact,
// the last the verdict, and the temporary folder is gone.
TEST_F(VerifyBundle, AGoodBundleIsEachCheckPassed) {
  ship(testing::zstdCompress(appArchive("Example.app")));
  ToolOutcome outcome = verify();
  ASSERT_TRUE(outcome) << outcome.failure().message();
  EXPECT_EQ(report.factText("verify"), "a first start of " + bundle.string() + " would succeed");
  EXPECT_EQ(report.facts.back().key, "verify");
  EXPECT_GT(report.facts.size(), 1u);
  EXPECT_TRUE(diagnostics.messages(Severity::Refusal).empty());
  EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary folder is left";
}

// Each way a shipped bundle would fail its first start, judged with the
// launcher's own stages: the failure, its message's key phrase and its
// error's name.
TEST_F(VerifyBundle, EachFaultIsTheFailure) {
  struct Case {
    const char* what;
    std::string payload;
    std::string phrase;
    ErrorName name;
    std::string payloadName = "Example.tar.zst";
  };
  TarBuilder standardLink;  // what a standard tar writes: target in the link-name field, size 0
  standardLink.directory("Example.app/")
      .raw(testing::tarHeader({.name = "Example.app/Current", .typeFlag = '2', .linkName = "A"}))
      .end();
  TarBuilder twoBundles;
  twoBundles.directory("Example.app/").directory("Other.app/").end();
  TarBuilder hardLink;
  hardLink.directory("Example.app/").raw(testing::tarHeader({.name = "Example.app/h", .typeFlag = '1'})).end();
  TarBuilder fileBundle;
  fileBundle.file("Example.app", "not a folder").end();
  TarBuilder caseTwins;
  caseTwins.raw(appArchive("Example.app").substr(0, appArchive("Example.app").size() - 1024))
      .file("Example.app/Read", "1")
      .file("Example.app/read", "2")
      .end();
  // Stored blocks with the checksum of the undamaged archive: only the
  // checksum tells that one byte was flipped.
  const std::string whole = appArchive("Example.app");
  std::string damaged = whole;
  damaged[damaged.find("com.example.app")] = 'C';
  const std::string stored = testing::zstdCompress(whole, {.checksum = true});
  const std::string flipped =
      testing::zstdFrameHeader(0x04, "\x88") + testing::zstdRawBlock(damaged, true) + stored.substr(stored.size() - 4);
  const Case cases[] = {
      {"link without data", testing::zstdCompress(standardLink.bytes()),
       "Example.app/Current: symbolic link with no target", ErrorName::NotFound},
      {"two bundles", testing::zstdCompress(twoBundles.bytes()), "2 top-level entries", ErrorName::InvalidArgument},
      {"hard link", testing::zstdCompress(hardLink.bytes()), "TarUnsupportedFileType",
       ErrorName::TarUnsupportedFileType},
      {"not zstd", "junk", "MalformedFrame", ErrorName::MalformedFrame},
      {"a flipped byte in a stored block", flipped, "ChecksumFailure", ErrorName::ChecksumFailure},
      {"an installed app without its executable", testing::zstdCompress(appArchive("Example.app", "")),
       "Contents/MacOS/Example (CFBundleExecutable) is missing", ErrorName::FileNotFound},
      {"an executable without execute permission", testing::zstdCompress(appArchive("Example.app", "Example", 0644)),
       "Contents/MacOS/Example (CFBundleExecutable) has no execute permission", ErrorName::FileNotFound},
      {"a top-level .app that is a file", testing::zstdCompress(fileBundle.bytes()), "Example.app is not a folder",
       ErrorName::NotDir},
      {"names one volume takes for one", testing::zstdCompress(caseTwins.bytes()),
       "Example.app/Read and Example.app/read differ only in case", ErrorName::PathAlreadyExists},
      {"a payload named *.app.zst", testing::zstdCompress(whole),
       "a payload named *.app.zst decompresses to a tar file named like a bundle", ErrorName::BadPathName,
       "Example.app.zst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ship(c.payload, c.payloadName);
    ToolOutcome outcome = verify();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.failure().message().find(c.phrase), std::string::npos) << outcome.failure().message();
    EXPECT_EQ(outcome.failure().name, c.name) << outcome.failure().message();
    EXPECT_EQ(report.factText("verify"), std::nullopt);
    EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary folder is left";
  }
}

// The top-level bundle is never the name the launcher keeps the replaced
// bundle under, in any ASCII case.
TEST_F(VerifyBundle, ABackupBundleInAnyCaseIsRefused) {
  for (const std::string top : {"backup.app", "Backup.app", "BACKUP.app", "bAcKuP.app"}) {
    SCOPED_TRACE(top);
    ship(testing::zstdCompress(appArchive(top)));
    ToolOutcome outcome = verify();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.failure().message().find("named " + top), std::string::npos) << outcome.failure().message();
  }
}

// An identity the launcher refuses: the refusals say why, the failure has no
// message of its own, and nothing is unpacked.
TEST_F(VerifyBundle, AnIdentityTheLauncherRefusesIsNamedInTheRefusals) {
  ship(testing::zstdCompress(appArchive("Example.app")));
  writeFile(bundle / "Contents/Info.plist", plist("../../victim", "Example", "Example"));
  ToolOutcome outcome = verify();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.failure().message(), "");
  std::vector<std::string> refusals = diagnostics.messages(Severity::Refusal);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("CFBundleIdentifier \"../../victim\" holds a \"..\" component"), std::string::npos)
      << refusals[0];
  EXPECT_TRUE(fs::is_empty(tmp));
}

// The parts the launcher and macOS find the app by are never links, as pack
// refuses them in SOURCE: whatever the target, a refusal without --strict.
TEST_F(VerifyBundle, ALinkAsAPartOfTheAppIsRefused) {
  TarBuilder tar;
  tar.raw(appArchive("Example.app").substr(0, appArchive("Example.app").size() - 1024))
      .symlink("Example.app/Contents/Resources", "/usr/share")
      .end();
  ship(testing::zstdCompress(tar.bytes()));
  ToolOutcome outcome = verify();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(diagnostics.messages(Severity::Refusal),
            std::vector<std::string>{"entry Example.app/Contents/Resources: symbolic link as Contents/Resources, "
                                     "where the launcher and macOS need a real folder; pack refuses it in SOURCE"});
  EXPECT_EQ(report.factText("verify"), std::nullopt);
}

// What pack warns about is a warning here, and with strict a refusal that
// fails a bundle that passes every other check.
TEST_F(VerifyBundle, StrictlyALinkThatLeavesTheAppFails) {
  TarBuilder tar;
  tar.raw(appArchive("Example.app").substr(0, appArchive("Example.app").size() - 1024))
      .symlink("Example.app/Contents/abs", "/usr/lib")
      .end();
  ship(testing::zstdCompress(tar.bytes()));
  const std::string abs =
      "entry Example.app/Contents/abs: symbolic link to /usr/lib is absolute; it will point outside the installed "
      "app";
  ToolOutcome outcome = verify();
  EXPECT_TRUE(outcome) << outcome.failure().message();
  std::vector<std::string> warnings = diagnostics.messages(Severity::Warning);
  std::erase_if(warnings, [](const std::string& line) { return testing::isUnsignedAppWarning("warning: " + line); });
  EXPECT_EQ(warnings, std::vector<std::string>{abs});
  outcome = verify(true);
  ASSERT_FALSE(outcome);
  // Beside the download's own missing signature, which --strict refuses too.
  std::vector<std::string> refusals = diagnostics.messages(Severity::Refusal);
  std::erase_if(refusals,
                [](const std::string& line) { return testing::isUnsignedDownloadProblem("refused: " + line); });
  EXPECT_EQ(refusals, std::vector<std::string>{abs + " (--strict)"});
  EXPECT_EQ(report.factText("verify"), std::nullopt);
}

// A launcher a Mac would not start is a warning, and with strict a refusal
// that fails the bundle; the launcher's own warnings while it unpacks are
// verify's, as the launcher words them.
TEST_F(VerifyBundle, TheLauncherAndItsWarnings) {
  ship(testing::zstdCompress(appArchive("Example.app")));
  writeMode(bundle / "Contents/MacOS/Example", "#!/bin/sh\n", 0755);
  const std::string script = "the launcher is script (not Mach-O), so the bundle will not start on macOS";
  ToolOutcome outcome = verify();
  EXPECT_TRUE(outcome) << outcome.failure().message();
  std::vector<std::string> warnings = diagnostics.messages(Severity::Warning);
  EXPECT_TRUE(std::ranges::any_of(warnings, [&](const std::string& line) {
    return line.find(script) != std::string::npos;
  })) << ::testing::PrintToString(warnings);
  outcome = verify(true);
  EXPECT_FALSE(outcome);
  // Beside the download's own missing signature.
  std::vector<std::string> refusals = diagnostics.messages(Severity::Refusal);
  std::erase_if(refusals,
                [](const std::string& line) { return testing::isUnsignedDownloadProblem("refused: " + line); });
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find(script), std::string::npos) << refusals[0];
  EXPECT_TRUE(refusals[0].ends_with(" (--strict)")) << refusals[0];

  // A link over a folder that holds a file: the launcher cannot make it.
  writeMode(bundle / "Contents/MacOS/Example", testing::thinMachO(testing::MachOSlice{}), 0755);
  TarBuilder linkOverFolder;
  linkOverFolder.raw(appArchive("Example.app").substr(0, appArchive("Example.app").size() - 1024))
      .directory("Example.app/d/")
      .file("Example.app/d/f", "x")
      .symlink("Example.app/d", "t")
      .end();
  ship(testing::zstdCompress(linkOverFolder.bytes()));
  outcome = verify();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.failure().message().find("the launcher warns while unpacking:\n  Warning: Could not create symlink "
                                             "Example.app/d -> t: error.PathAlreadyExists"),
            std::string::npos)
      << outcome.failure().message();
}

}  // namespace
}  // namespace harrowmint::pack
