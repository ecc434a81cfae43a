// What harrowmint-pack's main gives every verb: --version, usage errors for
// command lines that name nothing, the help's last lines, and -q, which
// leaves only the problems.

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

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
  // The launcher beside the tool is the one pack ships without --launcher.
  EXPECT_EQ(run.standardOutput, "harrowmint-pack " + std::string(pack::kPackToolVersion) +
                                    "\nlauncher: Harrowmint self-extractor v" + std::string(kLauncherVersion) +
                                    "\nships: " + fs::canonical(LAUNCHER_PATH).string() + " (ELF (not Mach-O))" +
                                    "\nlibzstd " + ZSTD_versionString() + "\n" + std::string(pack::kCopyright) + "\n");
  // The version given is the one the launcher built beside the tool prints.
  EXPECT_NE(readFile(LAUNCHER_PATH).find(testing::kLauncherBanner), std::string::npos);
}

// What names nothing, or more than is taken, is a usage error, never a run
// on the current folder: an empty operand is most often an unset variable.
TEST_F(PackTool, CommandLinesThatNameNothingAreUsageErrors) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string empty = "an operand is empty (\".\" names the current folder)";
  const Case cases[] = {
      {{"--version", "extra"}, "--version takes no arguments (see harrowmint-pack --help)"},
      {{"-V", "--json"}, "-V takes no arguments (see harrowmint-pack --help)"},
      {{"extract", output.string(), ""}, empty + " (see harrowmint-pack extract --help)"},
      {{"verify", ""}, empty + " (see harrowmint-pack verify --help)"},
      {{"list", "", "--json"}, empty + " (see harrowmint-pack list --help)"},
      {{"pack", source.string(), ""}, empty + " (see harrowmint-pack pack --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    LauncherRun run = tool(c.arguments);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.standardError, "harrowmint-pack: error: " + c.error + "\n");
    EXPECT_EQ(run.standardOutput, "");
  }
  EXPECT_EQ(leftovers(work.path(), {"Example.app", "Shipped.app"}), std::vector<std::string>{});
}

TEST_F(PackTool, HelpEndsWithWhereToReportBugs) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"pack", "--help"}}) {
    LauncherRun run = tool(arguments);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.standardOutput.ends_with("\n\n" + std::string(pack::kBugReportLines))) << run.standardOutput;
  }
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
