// harrowmint-pack verify, judging with the launcher's own stages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/report/name_encoding.h"
#include "support/json_value.h"
#include "support/macho_builder.h"
#include "support/pack_tool_fixture.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::LauncherRun;
using testing::makeApp;
using testing::PackTool;
using testing::plist;
using testing::readFile;
using testing::writeFile;
using testing::writeMode;

// Links that leave the app: warned about by verify as by pack; verify
// --strict fails on them where pack --strict refuses them.
TEST_F(PackTool, VerifyStrictFailsOnLinksThatLeaveTheApp) {
  makeApp(source);
  fs::create_symlink("/usr/lib", source / "Contents/abs");
  fs::create_symlink("../../..", source / "Contents/up");
  fs::create_symlink("Resources", source / "Contents/inside");
  fs::path macLauncher = work / "mac-launcher";
  writeMode(macLauncher, testing::thinMachO(testing::MachOSlice{}), 0755);
  ASSERT_EQ(pack(source, output, {"--launcher", macLauncher.string()}).exitStatus, 0);
  const std::string abs =
      "entry Example.app/Contents/abs: symbolic link to /usr/lib is absolute; it will point "
      "outside the installed app";
  const std::string up =
      "entry Example.app/Contents/up: symbolic link to ../../.. leaves the bundle; it will "
      "point outside the installed app";

  LauncherRun verified = tool({"verify", output.string()});
  EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
  EXPECT_EQ(testing::withoutUnsignedAppWarning(verified.standardError),
            "harrowmint-pack: warning: " + abs + "\nharrowmint-pack: warning: " + up + "\n");

  LauncherRun strict = tool({"verify", "--strict", output.string()});
  EXPECT_EQ(strict.exitStatus, 1);
  EXPECT_EQ(testing::withoutUnsignedAppWarning(strict.standardError),
            "harrowmint-pack: refused: " + abs + " (--strict)\nharrowmint-pack: refused: " + up + " (--strict)\n");
  EXPECT_EQ(strict.standardOutput.find("would succeed"), std::string::npos) << strict.standardOutput;

  LauncherRun strictPack = pack(source, work / "Strict.app", {"--strict", "--launcher", macLauncher.string()});
  EXPECT_EQ(strictPack.exitStatus, 1);
  EXPECT_NE(strictPack.standardError.find("/usr/lib is absolute; it will point outside the installed app (--strict)"),
            std::string::npos)
      << strictPack.standardError;
}

// A bundle whose Info.plist names another app than the one it holds.
TEST_F(PackTool, VerifyFailsWhenTheBundleAndTheAppDisagreeOnTheirIdentity) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  writeFile(output / "Contents/Info.plist", plist("com.example.app", "Other", "Example"));
  LauncherRun verified = tool({"verify", output.string()});
  EXPECT_EQ(verified.exitStatus, 1);
  EXPECT_NE(verified.standardError.find(
                "harrowmint-pack: error: the bundle's Info.plist gives CFBundleName \"Other\", the app's own "
                "Example.app/Contents/Info.plist \"Example\"; the first start would install another app than its "
                "workspace is named for: pack the app again"),
            std::string::npos)
      << verified.standardError;
}

// A TMPDIR too small for the unpacked app is said to be so, before the
// unpacking runs out of room there and seems to blame the bundle.
TEST_F(PackTool, VerifySaysWhenTheTemporaryFolderHasTooLittleRoom) {
  makeApp(source);
  writeFile(source / "Contents/Resources/noise", testing::incompressibleBytes(3 << 20));
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  const fs::path small = work / "small-tmp";
  fs::create_directories(small);
  testing::TmpfsMount mount(small, "4m");
  if (!mount.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here: " << mount.error();
  toolEnvironment = {"TMPDIR=" + small.string()};
  LauncherRun run = tool({"verify", output.string()});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.standardError.find("harrowmint-pack: error: verify needs about 6.0 MiB free in " + small.string() +
                                   " for the unpacked app (the tar file and the app beside it), and has "),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find("; set TMPDIR to a folder with more room\n"), std::string::npos)
      << run.standardError;
  EXPECT_EQ(run.standardError.find("would stop while unpacking"), std::string::npos) << run.standardError;
  EXPECT_TRUE(fs::is_empty(small));
}

// Each fault of a shipped bundle is VerifyBundle's (bundle_verification_test.cc);
// here, through the built tool, a failure, a refusal and the launcher's own
// warning as verify words them, and list reading with the same stage.
// verify --json and extract --json name every path by its bytes where it is
// no UTF-8, as list does; verify's verdict is there on failure too, and the
// error is always a name, its sentence in "message".
TEST_F(PackTool, JsonGivesPathsByTheirBytesAndErrorsByName) {
  makeApp(source);
  const fs::path odd = work / "caf\xe9.app";
  ASSERT_EQ(pack(source, odd).exitStatus, 0);
  LauncherRun verified = tool({"verify", "--json", odd.string()});
  EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
  testing::JsonValue json = testing::parseJson(verified.standardOutput);
  EXPECT_EQ(json["path"].kind, testing::JsonValue::Kind::Null);
  EXPECT_EQ(json["path_base64"].text, pack::base64(odd.string()));
  EXPECT_EQ(json["payload"].kind, testing::JsonValue::Kind::Null);
  EXPECT_EQ(json["error"].kind, testing::JsonValue::Kind::Null);

  const fs::path extracted = work / "out\xff";
  fs::create_directory(extracted);
  LauncherRun taken = tool({"extract", "--json", odd.string(), extracted.string()});
  EXPECT_EQ(taken.exitStatus, 0) << taken.standardError;
  testing::JsonValue extraction = testing::parseJson(taken.standardOutput);
  EXPECT_EQ(extraction["bundle_base64"].text, pack::base64(odd.string()));
  EXPECT_EQ(extraction["app_base64"].text, pack::base64((extracted / "Example.app").string()));
  EXPECT_EQ(extraction["app"].kind, testing::JsonValue::Kind::Null);

  writeFile(odd / "Contents/Resources/Example.tar.zst", "junk");
  LauncherRun failed = tool({"verify", "--json", odd.string()});
  EXPECT_EQ(failed.exitStatus, 1);
  testing::JsonValue failure = testing::parseJson(failed.standardOutput);
  EXPECT_EQ(failure["verify_base64"].text, pack::base64("a first start of " + odd.string() + " would fail"));
  EXPECT_EQ(failure["error"].text, "MalformedFrame");
  EXPECT_NE(failure["message"].text.find("the launcher would stop while unpacking"), std::string::npos)
      << failed.standardOutput;
  EXPECT_FALSE(failure["first_start_succeeds"].boolean);
}

TEST_F(PackTool, VerifyJudgesWithTheLaunchersStages) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  LauncherRun good = tool({"verify", output.string()});
  EXPECT_EQ(good.exitStatus, 0) << good.standardError;
  EXPECT_NE(good.standardOutput.find("verify: a first start of " + output.string() + " would succeed"),
            std::string::npos)
      << good.standardOutput;

  struct Case {
    const char* what;
    std::string payload;
    std::string expected;
    std::string payloadName = "Example.tar.zst";
    std::string plist;  // empty: the shipped bundle's own
  };
  auto app = [](const std::string& top, const std::string& executable, uint32_t mode) {
    testing::TarBuilder tar;
    tar.directory(top + "/")
        .directory(top + "/Contents/")
        .file(top + "/Contents/Info.plist", plist("com.example.app", "Example", "Example"));
    if (!executable.empty())
      tar.directory(top + "/Contents/MacOS/").file(top + "/Contents/MacOS/" + executable, testing::kAppProgram, mode);
    return tar.end().bytes();
  };
  // A link over a folder that holds a file: the launcher cannot make it and
  // warns, and verify reports the warning as the launcher words it.
  testing::TarBuilder linkOverFolder;
  linkOverFolder.directory("Example.app/")
      .directory("Example.app/d/")
      .file("Example.app/d/f", "x")
      .symlink("Example.app/d", "t")
      .end();
  // Stored blocks with the checksum of the undamaged archive: only the
  // checksum tells that one byte was flipped.
  const std::string whole = app("Example.app", "Example", 0755);
  std::string damaged = whole;
  damaged[damaged.find("com.example.app")] = 'C';
  const std::string stored = testing::zstdCompress(whole, {.checksum = true});
  const std::string flipped =
      testing::zstdFrameHeader(0x04, "\x88") + testing::zstdRawBlock(damaged, true) + stored.substr(stored.size() - 4);
  const std::string wholePayload = testing::zstdCompress(whole);
  const Case cases[] = {
      {"not zstd", "junk", "error: MalformedFrame"},
      {"a link the launcher cannot make", testing::zstdCompress(linkOverFolder.bytes()),
       "the launcher warns while unpacking:\n  Warning: Could not create symlink Example.app/d -> t: "
       "error.PathAlreadyExists"},
      {"an identifier with a .. component", wholePayload,
       "CFBundleIdentifier \"../../victim\" holds a \"..\" component", "Example.tar.zst",
       plist("../../victim", "Example", "Example")},
  };
  const std::string shippedPlist = readFile(output / "Contents/Info.plist");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(output / "Contents/Resources");
    writeFile(output / "Contents/Resources" / c.payloadName, c.payload);
    writeFile(output / "Contents/Info.plist", c.plist.empty() ? shippedPlist : c.plist);
    LauncherRun run = tool({"verify", output.string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
  }
  // list reads the payload with the same stage.
  writeFile(output / "Contents/Resources/Example.tar.zst", flipped);
  LauncherRun listed = tool({"list", output.string()});
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_NE(listed.standardError.find("ChecksumFailure"), std::string::npos) << listed.standardError;
  // The same stored frame with its own checksum passes.
  fs::remove_all(output / "Contents/Resources");
  writeFile(output / "Contents/Info.plist", shippedPlist);
  writeFile(
      output / "Contents/Resources/Example.tar.zst",
      testing::zstdFrameHeader(0x04, "\x88") + testing::zstdRawBlock(whole, true) + stored.substr(stored.size() - 4));
  LauncherRun stillGood = tool({"verify", output.string()});
  EXPECT_EQ(stillGood.exitStatus, 0) << stillGood.standardError;
}

// Facts carry names as they are and are escaped once, for the medium they
// are printed in: a line escapes a backslash and a tab, JSON gives the name
// back as it was.
TEST_F(PackTool, VerifyEscapesEachNameOnceForItsMedium) {
  const fs::path app = work / "A\\b\"c.app";
  makeApp(app);
  const fs::path folder = work / "out\tt";
  fs::create_directory(folder);
  const fs::path shipped = folder / "Q\\x.app";
  ASSERT_EQ(pack(app, shipped).exitStatus, 0);
  const std::string shownBundle = (work / "out\\tt/Q\\\\x.app").string();
  const std::string payload = (shipped / "Contents/Resources/A\\b\"c.tar.zst").string();

  LauncherRun lines = tool({"verify", shipped.string()});
  ASSERT_EQ(lines.exitStatus, 0) << lines.standardError;
  EXPECT_NE(lines.standardOutput.find("\npayload: " + shownBundle + "/Contents/Resources/A\\\\b\"c.tar.zst\n"),
            std::string::npos)
      << lines.standardOutput;
  EXPECT_NE(lines.standardOutput.find("\nbundle: A\\\\b\"c.app ("), std::string::npos) << lines.standardOutput;
  EXPECT_NE(lines.standardOutput.find("\nverify: a first start of " + shownBundle + " would succeed\n"),
            std::string::npos)
      << lines.standardOutput;

  LauncherRun json = tool({"verify", "--json", shipped.string()});
  ASSERT_EQ(json.exitStatus, 0) << json.standardError;
  testing::JsonValue parsed = testing::parseJson(json.standardOutput);
  EXPECT_EQ(parsed["path"].text, shipped.string());
  EXPECT_EQ(parsed["payload"].text, payload);
  EXPECT_TRUE(parsed["bundle"].text.starts_with("A\\b\"c.app (")) << parsed["bundle"].text;
  EXPECT_EQ(parsed["verify"].text, "a first start of " + shipped.string() + " would succeed");
  EXPECT_TRUE(parsed["first_start_succeeds"].boolean);
}

}  // namespace
}  // namespace harrowmint
