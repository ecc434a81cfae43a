// What the built harrowmint-pack refuses and warns about in a SOURCE, a
// launcher and an OUTPUT, before anything is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/macho_builder.h"
#include "support/pack_tool_fixture.h"
#include "support/surroundings.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::LauncherRun;
using testing::makeApp;
using testing::makeOldBundle;
using testing::PackTool;
using testing::plist;
using testing::snapshotTree;
using testing::writeFile;
using testing::writeMode;

// Drives the built tool against small apps made in a work folder and judges it by its exit status,
// its two output streams and the files left behind. Two of the tests run a table of cases, where
// each case carries its own change and the text it expects. The refusal table rebuilds the app for
// every case, damages it, takes a snapshot, packs and compares snapshots. The other tests cover
// what gets through with a warning, and how the launcher's format decides between a warning and,
// under --strict, a failure.
TEST_F(PackTool, RefusalsNameThePathAndWriteNothing) {
  struct Case {
    const char* what;
    // Called on a freshly made app before the first snapshot, so its changes count as the starting
    // state. It returns void because the ASSERT macros need that, and a failed ASSERT leaves only
    // the lambda, not the test.
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> options;
    // Matched as a substring, so a case can leave out the temporary path in front of it.
    std::string expected;  // in standard error
  };
  // 9 + 100 + 1 + 100 = 210 characters. Each component stays within the usual 255-byte limit for
  // one file name, so the file system takes it and only the joined path grows too long.
  const std::string deep = "Contents/" + std::string(100, 'd') + "/" + std::string(100, 'e');
  const Case cases[] = {
      {"app without its executable",
       [](const fs::path& app) { fs::remove(app / "Contents/MacOS/Example"); },
       {},
       "Contents/MacOS/Example (CFBundleExecutable) is missing"},
      {"executable that is a link",
       [](const fs::path& app) {
         // The rename comes first to free the name for the link. Since "Real" resolves beside the
         // link, the executable can still be reached, and the refusal is about the link and not
         // about a missing file.
         fs::rename(app / "Contents/MacOS/Example", app / "Contents/MacOS/Real");
         fs::create_symlink("Real", app / "Contents/MacOS/Example");
       },
       {},
       "Contents/MacOS/Example (CFBundleExecutable) is a symbolic link"},
      {"executable without execute permission",
       [](const fs::path& app) { ASSERT_EQ(::chmod((app / "Contents/MacOS/Example").c_str(), 0644), 0); },
       {},
       "Contents/MacOS/Example (CFBundleExecutable) has no execute permission"},
      {"identifier with a .. component",
       [](const fs::path& app) { writeFile(app / "Contents/Info.plist", plist("../../x", "Example", "Example")); },
       {},
       "CFBundleIdentifier \"../../x\" holds a \"..\" component; the launcher refuses it with BadPathName"},
      {"name with a .. component",
       [](const fs::path& app) { writeFile(app / "Contents/Info.plist", plist("com.example.app", "..", "Example")); },
       {},
       "CFBundleName \"..\" holds a \"..\" component"},
      {"AppleDouble file",
       [](const fs::path& app) { writeFile(app / "Contents/._Example", "x"); },
       {},
       "Contents/._Example: AppleDouble file"},
      {"FIFO",
       [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "Contents/pipe").c_str(), 0644), 0); },
       {},
       "Contents/pipe: is a FIFO"},
      {"name with no usable slash",
       [](const fs::path& app) { writeFile(app / "Contents" / std::string(101, 'n'), "x"); },
       {},
       "has no \"/\" that splits it"},
      {"name over 256 bytes",
       [&deep](const fs::path& app) {
         fs::create_directories(app / deep);
         // 210 + 1 + 60 = 271 bytes below the app, past the 256 that the expected message gives as
         // the limit.
         writeFile(app / deep / std::string(60, 'f'), "x");
       },
       {},
       "bytes long; a ustar header holds at most 256"},
      {"link target of 1024 bytes",
       [](const fs::path& app) { fs::create_symlink(std::string(1024, 't'), app / "Contents/long"); },
       {},
       "Contents/long: symbolic link target is 1024 bytes long"},
      {"absolute link with --strict",
       [](const fs::path& app) { fs::create_symlink("/usr/lib", app / "Contents/abs"); },
       {"--strict"},
       "Contents/abs: symbolic link to /usr/lib is absolute"},
      {"link leaving the bundle with --strict",
       [](const fs::path& app) { fs::create_symlink("../../..", app / "Contents/MacOS/up"); },
       {"--strict"},
       "Contents/MacOS/up: symbolic link to ../../.. leaves the bundle"},
      {"binary plist",
       [](const fs::path& app) { writeFile(app / "Contents/Info.plist", std::string("bplist00\xd1\x01\x02", 11)); },
       {},
       "is a binary plist; the launcher reads Info.plist as text and would stop with UnexpectedNull. "
       "Convert it to XML before signing the app (the signature covers Info.plist, so converting a signed "
       "app breaks it; sign again after): plutil -convert xml1"},
      {"no CFBundleName",
       [](const fs::path& app) {
         // Written out by hand because plist() takes an identifier, a name and an executable. The
         // other two keys are present, so only the name can be missed.
         writeFile(app / "Contents/Info.plist",
                   "<plist><dict><key>CFBundleExecutable</key><string>Example</string>"
                   "<key>CFBundleIdentifier</key><string>com.example.app</string></dict></plist>");
       },
       {},
       "the launcher finds no value for CFBundleName"},
      {"existing output without --force",
       [this](const fs::path&) { makeOldBundle(output); },
       {},
       "Shipped.app: already exists; add --force to replace it"},
      {"missing launcher",
       [](const fs::path&) {},
       {"--launcher", "/nonexistent/launcher"},
       "/nonexistent/launcher: no launcher there"},
      {"SOURCE_DATE_EPOCH that is not a number of seconds",
       [this](const fs::path&) { toolEnvironment = {"SOURCE_DATE_EPOCH=2026-12-21"}; },
       {},
       "refused: SOURCE_DATE_EPOCH \"2026-12-21\" is not a time in whole seconds since 1970 (digits alone, at most "
       "68719476735) (InvalidCharacter)"},
      {"launcher that is not Mach-O, with --strict",
       [this](const fs::path&) { writeMode(scriptLauncher, "#!/bin/sh\n", 0755); },
       {"--strict", "--launcher", scriptLauncher.string()},
       scriptLauncher.string() + ": the launcher is script (not Mach-O), so the bundle will not start on macOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(source);
    // One case creates the output itself. Left in place, it would get the later cases refused for
    // an existing output instead of for their own reason.
    fs::remove_all(output);
    // Must come before spoil, which sets SOURCE_DATE_EPOCH in one case. Source, output and this
    // environment are all that the loop resets: the last case also rewrites scriptLauncher, so a
    // case added after it would find the script there.
    toolEnvironment.clear();
    makeApp(source);
    c.spoil(source);
    // Taken after spoil and over the whole work folder, so a leftover beside the output would show
    // up as well as a change to the source.
    auto before = snapshotTree(work.path(), {});
    LauncherRun run = pack(source, output, c.options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("harrowmint-pack: error: nothing was written"), std::string::npos);
    EXPECT_EQ(run.standardOutput.find("packed"), std::string::npos);
    EXPECT_EQ(snapshotTree(work.path(), {}), before);
  }
}

TEST_F(PackTool, SourceNamesTheLauncherCannotShip) {
  // The app inside is the same both times, with Example as its bundle name. One folder has the
  // extension but another name, the other has the name without the extension.
  for (const char* name : {"backup.app", "Example"}) {
    fs::path odd = work / name;
    makeApp(odd);
    LauncherRun run = pack(odd, output);
    EXPECT_EQ(run.exitStatus, 1) << name;
    // The output is not removed between the two names, so this also shows that the second refusal
    // does not come from a bundle left by the first.
    EXPECT_FALSE(fs::exists(output)) << name;
  }
}

TEST_F(PackTool, LinkLeavingTheBundleIsPackedWithAWarning) {
  makeApp(source);
  // The same link is refused under --strict in the table above; here the option is left out.
  fs::create_symlink("/usr/lib", source / "Contents/abs");
  LauncherRun run = pack(source, output);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("warning: " + (source / "Contents/abs").string() +
                                   ": symbolic link to /usr/lib is absolute"),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardOutput.find("identifier: com.example.app\nname: Example\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  // is_symlink looks at the link itself and does not follow it, so this shows that packing left
  // the source's link as a link.
  EXPECT_TRUE(fs::is_symlink(source / "Contents/abs"));
}

TEST_F(PackTool, ModesThatWillNotArriveAreWarnedAboutOncePerKind) {
  makeApp(source);
  // Whatever the umask the test runs under, only the modes set below are odd.
  ASSERT_EQ(::chmod(source.c_str(), 0755), 0);
  // The iterator yields what is below the folder but not the folder itself, which is why source
  // gets its own chmod above.
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    // chmod follows links, so it would change the target's mode instead of the link's.
    if (entry.is_symlink()) continue;
    ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
  }
  // The loop has just set the executable to 0644, and a pack refuses one without execute
  // permission, so this has to come after it. 04755 is the setuid bit on top of an ordinary 0755.
  ASSERT_EQ(::chmod((source / "Contents/MacOS/Example").c_str(), 04755), 0);
  // Seven is more than the warning spells out: it names five folders and sums up the rest as "and
  // 2 more".
  for (int i = 0; i < 7; ++i) {
    fs::path folder = source / "Contents/Resources" / ("private" + std::to_string(i));
    fs::create_directories(folder);
    // A separate chmod because the mode a folder is created with depends on the umask.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
  // 0664 has the group write bit, which a umask of 022 clears, giving 0644.
  writeMode(source / "Contents/Resources/shared", "x", 0664);
  // Under the source's own name, which is no warning.
  fs::create_directory(work / "dist");
  LauncherRun run = pack(source, work / "dist");
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::vector<std::string> warnings;
  for (const std::string& line : testing::linesOf(run.standardError)) {
    // Remarks on the launcher's format are left out, as they have nothing to do with modes.
    if (line.find("warning: ") != std::string::npos && line.find("the launcher is") == std::string::npos) {
      warnings.push_back(line);
    }
  }
  std::string resources = (source / "Contents/Resources/").string();
  // Comparing the whole list fixes the number of warnings, their order and the order of the names
  // in each, although directory iteration promises no order of its own.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "harrowmint-pack: warning: setuid, setgid or sticky bit on 1 entry: the archive carries only the "
                "permission bits, so they are dropped: " +
                    (source / "Contents/MacOS/Example").string() + " (4755)",
                "harrowmint-pack: warning: folder mode other than 0755 on 7 entries: a first start makes every "
                "folder 0755: " +
                    resources + "private0 (0700), " + resources + "private1 (0700), " + resources +
                    "private2 (0700), " + resources + "private3 (0700), " + resources + "private4 (0700) and 2 more",
                "harrowmint-pack: warning: group or other write permission on 1 entry: a first start creates files "
                "under the user's umask, which clears it at the usual 022: " +
                    resources + "shared (0664)"}));
}

// A universal launcher as lipo lays one out: the header, then an x86_64 and
// a signed arm64 slice at 16 KiB boundaries.
std::string universalLauncher(bool arm64Signed = true) {
  testing::MachOSlice x86_64, arm64;
  x86_64.cpuType = testing::kMachOCpuX86_64;
  // Stays unsigned in every variant, and the plain universal case still expects no warning: only
  // the arm64 slice needs a signature to start.
  x86_64.codeSignature = false;
  arm64.codeSignature = arm64Signed;
  // The x86_64 slice comes first in the file, while the tool is expected to name arm64 first.
  return testing::universalMachO({x86_64, arm64});
}

// What pack and verify say of the launcher, and what --strict makes of it:
// pack refuses and verify fails where macOS would not start it.
TEST_F(PackTool, LauncherIsNamedByItsFormat) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string named;  // the launcher line of pack and verify
    // Also decides the --strict runs: true means exit status 1 from both pack and verify, false
    // means 0.
    bool warned;        // the bundle will not start on macOS
  };
  std::string headerOnly = universalLauncher();
  // 0x4000 is 16 KiB, where the first slice begins. The universal header before it survives and
  // the file keeps its length, so the architectures can still be listed while the slices hold
  // nothing.
  std::fill(headerOnly.begin() + 0x4000, headerOnly.end(), '\0');
  // The byte strings with zeros in them are given an explicit length, as they would otherwise end
  // at the first zero. A Java class file opens with the same four bytes as a universal Mach-O, so
  // those alone must not pass for one.
  const Case cases[] = {
      {"universal Mach-O", universalLauncher(), "launcher: Mach-O universal (arm64, x86_64)", false},
      {"universal header over slices of zeros", headerOnly,
       "launcher: Mach-O universal (arm64, x86_64), but its x86_64 slice is not a 64-bit Mach-O", true},
      {"arm64 slice unsigned", universalLauncher(false),
       "launcher: Mach-O universal (arm64, x86_64), but its arm64 slice has no code signature", true},
      {"ELF",
       std::string("\x7f"
                   "ELF\x02\x01\x01\x00",
                   8) +
           std::string(120, '\0'),
       "launcher: ELF (not Mach-O)", true},
      {"Java class file", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x37", 8) + std::string(64, '\x01'),
       "launcher: not Mach-O", true},
  };
  makeApp(source);
  fs::path launcher = work / "launcher";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeMode(launcher, c.bytes, 0755);
    // The app is made once and the output stays from case to case, so --force is needed from the
    // second case on.
    LauncherRun packed = pack(source, output, {"--force", "--launcher", launcher.string()});
    ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
    LauncherRun verified = tool({"verify", output.string()});
    EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
    for (const LauncherRun* run : {&packed, &verified}) {
      // The added newline makes the match run to the end of the line. Without it, the plain
      // universal text would also match a line that goes on with ", but its x86_64 slice".
      EXPECT_NE(run->standardOutput.find(c.named + "\n"), std::string::npos) << run->standardOutput;
      // Compares found with expected, so a warning about a good launcher fails just as a missing
      // one does.
      EXPECT_EQ(run->standardError.find("so the bundle will not start on macOS") != std::string::npos, c.warned)
          << run->standardError;
    }
    // Runs before the strict pack so that it reads the bundle written by the plain pack above,
    // which a successful strict pack replaces.
    LauncherRun strictVerify = tool({"verify", "--strict", output.string()});
    LauncherRun strictPack = pack(source, output, {"--force", "--strict", "--launcher", launcher.string()});
    for (const LauncherRun* run : {&strictPack, &strictVerify}) {
      EXPECT_EQ(run->exitStatus, c.warned ? 1 : 0) << run->standardError;
      // Both pieces of text must appear for a launcher that will not start. For a good one they
      // must not appear together, which also catches a complaint printed beside exit status 0.
      EXPECT_EQ(run->standardError.find("so the bundle will not start on macOS; ") != std::string::npos &&
                    run->standardError.find("(--strict)") != std::string::npos,
                c.warned)
          << run->standardError;
    }
  }
}

}  // namespace
}  // namespace harrowmint
