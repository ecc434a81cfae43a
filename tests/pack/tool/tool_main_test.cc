// What harrowmint-pack's main gives every verb: --version, and -q, which
// leaves only the problems.

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>

#include "launcher/base/launcher_version.h"
#include "pack/cli/tool_version.h"
#include "support/pack_tool_fixture.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::LauncherRun;
using testing::makeApp;
using testing::PackTool;
using testing::readFile;
using testing::writeFile;

TEST_F(PackTool, VersionNamesTheToolTheLauncherAndLibzstd) {
  LauncherRun run = tool({"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, "harrowmint-pack " + std::string(pack::kPackToolVersion) +
                                    "\nlauncher: Harrowmint self-extractor v" + std::string(kLauncherVersion) +
                                    "\nlibzstd " + ZSTD_versionString() + "\n");
  // The version given is the one the launcher built beside the tool prints.
  EXPECT_NE(readFile(LAUNCHER_PATH).find(testing::kLauncherBanner), std::string::npos);
}

TEST_F(PackTool, QuietLeavesOnlyProblems) {
  makeApp(source);
  fs::create_symlink("/usr/lib", source / "Contents/abs");
  for (const char* quiet : {"-q", "--quiet"}) {
    LauncherRun packed = pack(source, output, {quiet, "--force"});
    EXPECT_EQ(packed.exitStatus, 0) << packed.standardError;
    EXPECT_EQ(packed.standardOutput, "");
    EXPECT_NE(packed.standardError.find("symbolic link to /usr/lib is absolute"), std::string::npos);
    LauncherRun verified = tool({"verify", output.string(), quiet});
    EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
    EXPECT_EQ(verified.standardOutput, "");
  }
  writeFile(output / "Contents/Resources/Example.tar.zst", "junk");
  LauncherRun broken = tool({"verify", "-q", output.string()});
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_NE(broken.standardError.find("error: MalformedFrame"), std::string::npos) << broken.standardError;
}

}  // namespace
}  // namespace harrowmint
