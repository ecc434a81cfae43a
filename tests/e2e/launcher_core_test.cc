// The launcher's first stages as a user meets them: bundle identity, HOME,
// payload discovery and the workspace. The payload here is four bytes that
// are no Zstandard frame, so each run ends right after the workspace stage
// with "MalformedFrame", and what the workspace stage did can be seen.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::BundleSandbox;
using testing::linesOf;
using testing::RunOptions;
namespace fs = std::filesystem;

using testing::kLauncherBanner;
// A frame is recognised by its first four bytes, and these four do not match, so decompression
// fails at the very start of the payload.
const std::string kNotAFrame = "junk";

// Gives the whole standard error of a run that passes the workspace stage, so a missing or extra
// line also fails the comparison. The tar name is the payload name cut at its last dot:
// "Example.tar.zst" gives "Example.tar", "b.zst" gives just "b". The path comes from
// sandbox.workspace(), so tests that change the identity or HOME spell out their own lines.
std::vector<std::string> stoppedAtDecompression(const BundleSandbox& sandbox,
                                                const std::string& payloadName = "Example.tar.zst") {
  std::string tarName = payloadName.substr(0, payloadName.rfind('.'));
  return {kLauncherBanner, "compressedBundleFileName: " + payloadName,
          "tarPath: " + (sandbox.workspace() / tarName).string(), "error: MalformedFrame"};
}

// GoogleTest builds a new fixture for each test, so no test sees another's sandbox. SetUp leaves a
// bundle that would reach decompression; a test then spoils or adds the one thing it is about.
class LauncherCore : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.writeStandardInfoPlist();
    sandbox.writePayload(kNotAFrame);
  }
  BundleSandbox sandbox;
};

// The payload is in place, yet no compressedBundleFileName line is expected: the plist is read
// before the payload is looked for.
TEST_F(LauncherCore, MissingInfoPlist) {
  fs::remove(sandbox.contents() / "Info.plist");
  auto run = sandbox.run();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(linesOf(run.standardError),
            (std::vector<std::string>{
                kLauncherBanner,
                "Failed to read plist at " + (sandbox.contents() / "Info.plist").string() + ": error.FileNotFound",
                "error: FileNotFound"}));
  EXPECT_EQ(run.standardOutput, "");
}

TEST_F(LauncherCore, PlistLookupFailures) {
  struct Case {
    const char* what;
    std::string plist;
  };
  // The binary plist holds both key names but no tags around them. Its literal is split because C,
  // F and B are hex digits and would otherwise be read as part of the \x12 and \x0c escapes. The
  // length 47 is the sum of the pieces: 14 + 18 + 3 + 12.
  const Case cases[] = {
      {"no name key", "<key>CFBundleIdentifier</key><string>com.x</string>"},
      {"no identifier key", "<key>CFBundleName</key><string>X</string>"},
      {"empty file", ""},
      {"binary plist", std::string("bplist00\xd1\x01\x02_\x10\x12"
                                   "CFBundleIdentifier_\x10\x0c"
                                   "CFBundleName",
                                   47)},
      {"name without closing tag", "<key>CFBundleIdentifier</key><string>a</string><key>CFBundleName</key><string>X"},
  };
  for (const Case& c : cases) {
    sandbox.writeInfoPlist(c.plist);
    auto run = sandbox.run();
    EXPECT_EQ(run.exitStatus, 1) << c.what;
    EXPECT_EQ(linesOf(run.standardError), (std::vector<std::string>{kLauncherBanner, "error: UnexpectedNull"}))
        << c.what;
  }
  // Checked once after the loop, since all cases share one sandbox: had any of the runs got as far
  // as creating the workspace, Library would exist.
  EXPECT_FALSE(fs::exists(sandbox.home() / "Library"));
}

TEST_F(LauncherCore, NoHome) {
  // HOMEDIR begins with HOME and home differs only in case, so a lookup by prefix or without
  // regard to case would wrongly succeed here.
  auto run = sandbox.run({.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOMEDIR=/x", "home=/y"}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(linesOf(run.standardError), (std::vector<std::string>{kLauncherBanner, "error: AppDataDirUnavailable"}));
}

TEST_F(LauncherCore, CreatesTheWorkspaceChainWithMode0755) {
  auto run = sandbox.run();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(linesOf(run.standardError), stoppedAtDecompression(sandbox));
  fs::path level = sandbox.home();
  for (const char* component : {"Library", "Application Support", "com.example.app", "Example", "self-extraction"}) {
    level /= component;
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check instead of
    // passing as a created level.
    struct stat status;
    ASSERT_EQ(lstat(level.c_str(), &status), 0) << level;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << level;
    EXPECT_EQ(status.st_mode & 0777, 0755u) << level;
  }
}

TEST_F(LauncherCore, IdentityAsTheBundleStatesIt) {
  // Blanks around the values are trimmed; an empty identifier drops out of the path.
  // The first mention of CFBundleName is in a comment, so the next string
  // element, whatever key it belongs to, is the name.
  sandbox.writeInfoPlist(
      "<key>CFBundleIdentifier</key><string></string><!-- CFBundleName follows -->"
      "<key>CFBundleDisplayName</key><string>  My App \n</string><key>CFBundleName</key><string>Other</string>");
  auto run = sandbox.run();
  // The name is used as one path component with its inner space kept, and it follows Application
  // Support directly because the identifier is empty.
  fs::path workspace = sandbox.home() / "Library/Application Support/My App/self-extraction";
  EXPECT_EQ(linesOf(run.standardError),
            (std::vector<std::string>{kLauncherBanner, "compressedBundleFileName: Example.tar.zst",
                                      "tarPath: " + (workspace / "Example.tar").string(), "error: MalformedFrame"}));
  EXPECT_TRUE(fs::is_directory(workspace));
}

TEST_F(LauncherCore, AnIdentityHoldingANulByteIsRefused) {
  // Cut short at the NUL, the workspace path would name
  // .../com.example.app/self-extraction, and an earlier run's removal would
  // empty that folder instead of the one the identity names.
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length; converted from a plain character pointer, the
  // string would end at the NUL and the plist would lose its second key. In \0x the escape ends
  // before the x, which is not an octal digit.
  sandbox.writeInfoPlist(
      "<key>CFBundleIdentifier</key><string>com.example.app\0x</string>"
      "<key>CFBundleName</key><string>Example</string>"s);
  fs::path decoy = sandbox.home() / "Library/Application Support/com.example.app/self-extraction";
  testing::writeFile(decoy / "kept", "kept");
  auto run = sandbox.run();
  EXPECT_EQ(run.exitStatus, 1);
  // The refusal comes after the payload is found but before the tarPath line, and so before
  // anything in the decoy is touched.
  EXPECT_EQ(
      linesOf(run.standardError),
      (std::vector<std::string>{kLauncherBanner, "compressedBundleFileName: Example.tar.zst", "error: BadPathName"}));
  EXPECT_EQ(testing::readFile(decoy / "kept"), "kept");
}

// An empty HOME counts as set, unlike the absent one in NoHome, and the reported tar path then has
// no leading slash.
TEST_F(LauncherCore, EmptyHomeIsRelativeToTheWorkingDirectory) {
  auto run = sandbox.run({.environment = std::vector<std::string>{"HOME="}});
  std::string workspace = "Library/Application Support/com.example.app/Example/self-extraction";
  EXPECT_EQ(linesOf(run.standardError),
            (std::vector<std::string>{kLauncherBanner, "compressedBundleFileName: Example.tar.zst",
                                      "tarPath: " + workspace + "/Example.tar", "error: MalformedFrame"}));
  EXPECT_TRUE(fs::is_directory(sandbox.root() / workspace));  // the sandbox root is the working directory
}

TEST_F(LauncherCore, PayloadDiscovery) {
  // No payload at all: an earlier workspace stays as it was.
  fs::remove(sandbox.resources() / "Example.tar.zst");
  // ".zstd" contains ".zst" but does not end with it, so this file must not count as a payload.
  testing::writeFile(sandbox.resources() / "Example.tar.zstd", kNotAFrame);
  testing::writeFile(sandbox.workspace() / "earlier", "kept");
  auto none = sandbox.run();
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(linesOf(none.standardError), (std::vector<std::string>{kLauncherBanner, "error: FileNotFound"}));
  // This holds only if the payload is looked for before the earlier workspace is removed; the
  // other order would lose the old files on a run that cannot succeed.
  EXPECT_EQ(testing::readFile(sandbox.workspace() / "earlier"), "kept");

  // Several payloads: the first in listing order, whatever its name.
  for (const char* name : {"b.zst", "a.zst", "zz.zst"}) sandbox.writePayload(kNotAFrame, name);
  // Has to go before the listing below, or it might come first there and be taken for the expected
  // payload.
  fs::remove(sandbox.resources() / "Example.tar.zstd");
  std::string first;
  // Directory order is unspecified and need not be alphabetical, so the expected name is read from
  // the folder itself, after the last change to it.
  for (const auto& entry : fs::directory_iterator(sandbox.resources())) {
    first = entry.path().filename().string();
    break;
  }
  auto several = sandbox.run();
  EXPECT_EQ(linesOf(several.standardError), stoppedAtDecompression(sandbox, first));
  EXPECT_FALSE(fs::exists(sandbox.workspace() / "earlier"));

  // Resources missing altogether.
  fs::remove_all(sandbox.resources());
  auto missing = sandbox.run();
  EXPECT_EQ(linesOf(missing.standardError), (std::vector<std::string>{kLauncherBanner, "error: FileNotFound"}));
}

TEST_F(LauncherCore, EarlierWorkspaceIsRemovedWithoutFollowingLinks) {
  fs::path outside = sandbox.root() / "outside";
  fs::create_directories(outside / "dir");
  testing::writeFile(outside / "dir/file", "outside");
  fs::path old = sandbox.workspace();
  fs::create_directories(old / "Old.app/Contents/MacOS");
  testing::writeFile(old / "Old.app/Contents/MacOS/Old", "binary");
  testing::writeFile(old / "Old.tar", "tar");
  fs::create_directory_symlink(outside / "dir", old / "Old.app/link-to-dir");
  fs::create_symlink(outside / "dir/file", old / "link-to-file");
  // Deeper than the 16 directories the removal holds open at once.
  fs::path deep = old / "deep";
  // Makes level0 to level39 below "deep". The link placed at the bottom leads back to "outside",
  // so a removal that followed it would delete dir/file.
  for (int i = 0; i < 40; ++i) deep /= "level" + std::to_string(i);
  fs::create_directories(deep);
  testing::writeFile(deep / "file", "deep");
  fs::create_directory_symlink(outside, deep / "up-and-out");

  auto run = sandbox.run();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(linesOf(run.standardError), stoppedAtDecompression(sandbox));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(sandbox.workspace())) left.push_back(entry.path().filename());
  // Example.tar is the new run's own file, created before decompression fails; everything from the
  // earlier workspace must be gone.
  EXPECT_EQ(left, std::vector<std::string>{"Example.tar"});
  EXPECT_EQ(testing::readFile(outside / "dir/file"), "outside");
}

TEST_F(LauncherCore, WorkspaceThatIsALinkGoesAsALink) {
  fs::path target = sandbox.root() / "target";
  fs::create_directories(target / "sub");
  testing::writeFile(target / "sub/file", "kept");
  fs::create_directories(sandbox.workspace().parent_path());
  fs::create_directory_symlink(target, sandbox.workspace());
  auto run = sandbox.run();
  EXPECT_EQ(linesOf(run.standardError), stoppedAtDecompression(sandbox));
  // Both checks are needed: is_directory follows links, so it would also be true if the old link
  // to "target" were still there.
  EXPECT_FALSE(fs::is_symlink(sandbox.workspace()));
  EXPECT_TRUE(fs::is_directory(sandbox.workspace()));
  EXPECT_EQ(testing::readFile(target / "sub/file"), "kept");
  EXPECT_FALSE(fs::exists(target / "Example.tar"));
}

TEST_F(LauncherCore, FileNamedLikeTheWorkspaceIsNotRemoved) {
  testing::writeFile(sandbox.workspace(), "a file");
  auto run = sandbox.run();
  EXPECT_EQ(run.exitStatus, 1);
  // The run stops before the tarPath line: a plain file in the workspace's place is an error, not
  // something to clear away.
  EXPECT_EQ(linesOf(run.standardError),
            (std::vector<std::string>{kLauncherBanner, "compressedBundleFileName: Example.tar.zst", "error: NotDir"}));
  EXPECT_EQ(testing::readFile(sandbox.workspace()), "a file");
}

TEST_F(LauncherCore, StartedThroughALinkFindsTheRealBundle) {
  // Elsewhere.app gets only the link, with no Info.plist or Resources, so a launcher that took its
  // bundle from the path it was started by would find neither.
  fs::path link = sandbox.root() / "Elsewhere.app/Contents/MacOS/Example";
  fs::create_directories(link.parent_path());
  fs::create_symlink(sandbox.executable(), link);
  // The arguments must leave the output unchanged. Designated initializers have to follow the
  // order in which RunOptions declares its members.
  auto run = sandbox.run({.arguments = {"--ignored", "-psn_0_1"}, .executable = link});
  EXPECT_EQ(linesOf(run.standardError), stoppedAtDecompression(sandbox));
}

TEST_F(LauncherCore, StandardErrorOnAPipeWithoutReader) {
  // Every line is lost, but SIGPIPE does not end the run: it still gets as
  // far, and ends with the same status.
  auto run = sandbox.run({.standardErrorToClosedPipe = true});
  EXPECT_EQ(run.exitStatus, 1);
  // With no lines to compare, the tar file is the evidence that the run got through the workspace
  // stage.
  EXPECT_TRUE(fs::exists(sandbox.workspace() / "Example.tar"));
}

}  // namespace
}  // namespace harrowmint
