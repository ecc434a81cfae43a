// What the built harrowmint-pack refuses and warns about in a SOURCE, a
// launcher and an OUTPUT, before anything is written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/first_start.h"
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
using testing::readFile;
using testing::snapshotTree;
using testing::writeFile;
using testing::writeMode;

// Each rule is the unit tables' (pack_plan_test.cc, source_walk_test.cc,
// plist_identity_test.cc, app_executable_test.cc); here, one refusal from
// each of the walk, --strict, --launcher, SOURCE_DATE_EPOCH and an existing
// OUTPUT, through the built tool, which then writes nothing.
TEST_F(PackTool, RefusalsNameThePathAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> options;
    std::string expected;  // in standard error
  };
  const Case cases[] = {
      {"AppleDouble file",
       [](const fs::path& app) { writeFile(app / "Contents/._Example", "x"); },
       {},
       "Contents/._Example: AppleDouble file"},
      {"absolute link with --strict",
       [](const fs::path& app) { fs::create_symlink("/usr/lib", app / "Contents/abs"); },
       {"--strict"},
       "Contents/abs: symbolic link to /usr/lib is absolute"},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(source);
    fs::remove_all(output);
    toolEnvironment.clear();
    makeApp(source);
    c.spoil(source);
    auto before = snapshotTree(work.path(), {});
    LauncherRun run = pack(source, output, c.options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("harrowmint-pack: error: nothing was written"), std::string::npos);
    EXPECT_EQ(run.standardOutput.find("packed"), std::string::npos);
    EXPECT_EQ(snapshotTree(work.path(), {}), before);
  }
}

// The names, case by case, are PackPlanning's; here, one through the tool.
TEST_F(PackTool, SourceNamesTheLauncherCannotShip) {
  fs::path odd = work / "Backup.app";
  makeApp(odd);
  LauncherRun run = pack(odd, output);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.standardError.find("refused: " + odd.string() + ": an app named Backup.app cannot be shipped"),
            std::string::npos)
      << run.standardError;
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(PackTool, LinkLeavingTheBundleIsPackedWithAWarning) {
  makeApp(source);
  fs::create_symlink("/usr/lib", source / "Contents/abs");
  LauncherRun run = pack(source, output);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("warning: " + (source / "Contents/abs").string() +
                                   ": symbolic link to /usr/lib is absolute"),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardOutput.find("identifier: com.example.app\nname: Example\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  EXPECT_TRUE(fs::is_symlink(source / "Contents/abs"));
}

TEST_F(PackTool, ModesThatWillNotArriveAreWarnedAboutOncePerKind) {
  makeApp(source);
  // Whatever the umask the test runs under, only the modes set below are odd.
  ASSERT_EQ(::chmod(source.c_str(), 0755), 0);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.is_symlink()) continue;
    ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
  }
  ASSERT_EQ(::chmod((source / "Contents/MacOS/Example").c_str(), 04755), 0);
  for (int i = 0; i < 7; ++i) {
    fs::path folder = source / "Contents/Resources" / ("private" + std::to_string(i));
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
  writeMode(source / "Contents/Resources/shared", "x", 0664);
  // Under the source's own name, which is no warning.
  fs::create_directory(work / "dist");
  LauncherRun run = pack(source, work / "dist");
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::vector<std::string> warnings;
  for (const std::string& line : testing::linesOf(run.standardError)) {
    if (line.find("warning: ") != std::string::npos && line.find("the launcher is") == std::string::npos &&
        !testing::isUnsignedAppWarning(line)) {
      warnings.push_back(line);
    }
  }
  std::string resources = (source / "Contents/Resources/").string();
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "harrowmint-pack: warning: setuid, setgid or sticky bit on 1 entry: the archive carries only the "
                "permission bits, so they are dropped: " +
                    (source / "Contents/MacOS/Example").string() + " (4755)",
                "harrowmint-pack: warning: folder mode other than 0755 on 7 entries: a first start makes every "
                "folder 0755 less the user's umask (0755 at the usual 022): " +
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
  x86_64.codeSignature = false;
  arm64.codeSignature = arm64Signed;
  return testing::universalMachO({x86_64, arm64});
}

// The launcher ships cut to the app's architectures, so that macOS says at
// once on an Intel Mac that an arm64 app does not run there; verify names
// both and fails a download whose launcher runs where the app does not, and
// a launcher with none of the app's architectures is refused.
TEST_F(PackTool, TheLauncherIsCutToTheAppsArchitectures) {
  makeApp(source);  // arm64 only
  const fs::path launcher = work / "launcher";
  writeMode(launcher, universalLauncher(), 0755);
  LauncherRun packed = pack(source, output, {"--launcher", launcher.string()});
  ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
  EXPECT_NE(packed.standardOutput.find("launcher: Mach-O 64-bit (arm64), cut from Mach-O universal (arm64, x86_64) "
                                       "to the app's architectures\n"),
            std::string::npos)
      << packed.standardOutput;
  testing::MachOSlice arm64;
  const fs::path shipped = output / "Contents/MacOS/Example";
  EXPECT_EQ(readFile(shipped), testing::thinMachO(arm64));
  EXPECT_EQ(fs::status(shipped).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  LauncherRun verified = tool({"verify", output.string()});
  EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
  EXPECT_NE(verified.standardOutput.find("architectures: the app arm64, the launcher arm64\n"), std::string::npos)
      << verified.standardOutput;

  // The whole universal launcher put back: it would start on an Intel Mac.
  writeMode(shipped, universalLauncher(), 0755);
  LauncherRun uncut = tool({"verify", output.string()});
  EXPECT_EQ(uncut.exitStatus, 1);
  EXPECT_NE(uncut.standardOutput.find("architectures: the app arm64, the launcher arm64, x86_64\n"), std::string::npos)
      << uncut.standardOutput;
  EXPECT_NE(uncut.standardError.find("refused: the launcher runs on x86_64, where Example.app does not (it has "
                                     "arm64): on such a Mac a first start would install an app that cannot run"),
            std::string::npos)
      << uncut.standardError;

  testing::MachOSlice x86_64;
  x86_64.cpuType = testing::kMachOCpuX86_64;
  writeMode(launcher, testing::thinMachO(x86_64), 0755);
  LauncherRun refused = pack(source, work / "Other.app", {"--launcher", launcher.string()});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.standardError.find("refused: " + launcher.string() +
                                       ": the launcher has none of the app's architectures (the app: arm64; the "
                                       "launcher: x86_64), so no Mac that runs the app would start the download"),
            std::string::npos)
      << refused.standardError;
  EXPECT_FALSE(fs::exists(work / "Other.app"));
}

// A shipped bundle given as SOURCE is packed, with a word: its first start
// would install the launcher, not the app.
TEST_F(PackTool, AShippedBundlePackedAgainIsWarnedAbout) {
  makeApp(source);
  const fs::path launcher = work / "launcher";
  writeMode(launcher, testing::thinMachO({}) + std::string(kLauncherTitle), 0755);
  ASSERT_EQ(pack(source, output, {"--launcher", launcher.string()}).exitStatus, 0);
  const std::string warning = "harrowmint-pack: warning: " + output.string() +
                              ": is a bundle this tool shipped (its executable is the launcher, with "
                              "Contents/Resources/Example.tar.zst beside it)";
  LauncherRun again = pack(output, work / "Again.app", {"--launcher", launcher.string()});
  EXPECT_EQ(again.exitStatus, 0) << again.standardError;
  EXPECT_NE(again.standardError.find(warning), std::string::npos) << again.standardError;
  LauncherRun app = pack(source, work / "Other.app", {"--launcher", launcher.string()});
  EXPECT_EQ(app.standardError.find("is a bundle this tool shipped"), std::string::npos) << app.standardError;
}

// What pack and verify say of the launcher, and what --strict makes of it:
// pack refuses and verify fails where macOS would not start it. Each format
// and each reason a Mac would not start one is LauncherFormat's
// (macho_format_test.cc); here, one that starts, one that does not and why,
// and one that is not Mach-O, through the tool.
TEST_F(PackTool, LauncherIsNamedByItsFormat) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string named;  // the launcher line of pack and verify
    bool warned;        // the bundle will not start on macOS
  };
  const Case cases[] = {
      {"universal Mach-O", universalLauncher(), "launcher: Mach-O universal (arm64, x86_64)", false},
      {"arm64 slice unsigned", universalLauncher(false),
       "launcher: Mach-O universal (arm64, x86_64), but its arm64 slice has no code signature", true},
      {"ELF",
       std::string("\x7f"
                   "ELF\x02\x01\x01\x00",
                   8) +
           std::string(120, '\0'),
       "launcher: ELF (not Mach-O)", true},
  };
  makeApp(source);
  // A universal app, so that the launcher ships with all its slices;
  // unsigned, as the other tests' app is.
  testing::MachOSlice unsignedX86_64, unsignedArm64;
  unsignedX86_64.cpuType = testing::kMachOCpuX86_64;
  unsignedX86_64.codeSignature = unsignedArm64.codeSignature = false;
  writeMode(source / "Contents/MacOS/Example", testing::universalMachO({unsignedX86_64, unsignedArm64}), 0755);
  fs::path launcher = work / "launcher";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeMode(launcher, c.bytes, 0755);
    LauncherRun packed = pack(source, output, {"--force", "--launcher", launcher.string()});
    ASSERT_EQ(packed.exitStatus, 0) << packed.standardError;
    LauncherRun verified = tool({"verify", output.string()});
    EXPECT_EQ(verified.exitStatus, 0) << verified.standardError;
    for (const LauncherRun* run : {&packed, &verified}) {
      EXPECT_NE(run->standardOutput.find(c.named + "\n"), std::string::npos) << run->standardOutput;
      EXPECT_EQ(run->standardError.find("so the bundle will not start on macOS") != std::string::npos, c.warned)
          << run->standardError;
    }
    LauncherRun strictVerify = tool({"verify", "--strict", output.string()});
    LauncherRun strictPack = pack(source, output, {"--force", "--strict", "--launcher", launcher.string()});
    // verify --strict refuses every download until it is signed.
    EXPECT_EQ(strictPack.exitStatus, c.warned ? 1 : 0) << strictPack.standardError;
    EXPECT_EQ(strictVerify.exitStatus, 1) << strictVerify.standardError;
    for (const LauncherRun* run : {&strictPack, &strictVerify}) {
      EXPECT_EQ(run->standardError.find("so the bundle will not start on macOS; ") != std::string::npos &&
                    run->standardError.find("(--strict)") != std::string::npos,
                c.warned)
          << run->standardError;
    }
  }
}

// argv started with its standard output and error in files, from folder.
pid_t startIn(const fs::path& folder, std::vector<std::string> argv, const fs::path& out, const fs::path& err) {
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  return child;
}

int exitStatusOf(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder of SOURCE swapped for a link to a folder outside it while the
// payload is written: strace holds each open of the folder, and of the file
// in it by its whole path, for two and a half seconds, and the swap is made
// once the walk is over (the summary printed), while the packing waits on
// such an open. The packing opens the file again from SOURCE's own handle,
// one component at a time, and meets the link.
TEST_F(PackTool, AFolderSwappedForALinkWhilePackingIsNeverFollowed) {
  if (!testing::haveStrace()) GTEST_SKIP() << "no " << testing::kStrace << " on this machine";
  makeApp(source);
  // Of one size, so that only the file's identity tells them apart.
  writeFile(source / "Contents/Resources/Stuff/victim-data", "genuine bytes of the app");
  writeFile(work / "outside/victim-data", "SECRET bytes of outside!");
  const fs::path runFolder = work / "run";  // holds no name strace could resolve
  fs::create_directories(runFolder);
  if (exitStatusOf(startIn(runFolder, {testing::kStrace, "-o", "/dev/null", "/bin/true"}, work / "probe-out",
                           work / "probe-err")) != 0) {
    GTEST_SKIP() << "strace cannot trace here: " << readFile(work / "probe-err");
  }
  pid_t child = startIn(runFolder,
                        {testing::kStrace, "-f", "-o", "/dev/null", "-e", "trace=openat", "-P", "Stuff", "-P",
                         "Contents/Resources/Stuff/victim-data", "-e", "inject=openat:delay_enter=2500000",
                         PACK_TOOL_PATH, "pack", source.string(), output.string(), "--launcher", LAUNCHER_PATH},
                        work / "out", work / "err");
  bool walked = false;
  for (int i = 0; i < 3000 && !walked; ++i) {
    walked = readFile(work / "out").find("\nlauncher: ") != std::string::npos;
    if (!walked) ::usleep(10000);
  }
  ASSERT_TRUE(walked) << readFile(work / "err");
  fs::rename(source / "Contents/Resources/Stuff", work / "Stuff-moved");
  fs::create_directory_symlink(work / "outside", source / "Contents/Resources/Stuff");
  int status = exitStatusOf(child);
  std::string standardError = readFile(work / "err");
  EXPECT_EQ(status, 1) << standardError;
  EXPECT_NE(standardError.find("harrowmint-pack: error: " + (source / "Contents/Resources/Stuff/victim-data").string() +
                               ": changed while it was being packed (NotDir)"),
            std::string::npos)
      << standardError;
  EXPECT_FALSE(fs::exists(output));
}

// Names and values reach the terminal escaped: a link target cannot forge a
// line of the tool's, a plist value cannot send escape sequences.
TEST_F(PackTool, NothingPrintedCanForgeALineOrActOnTheTerminal) {
  makeApp(source);
  writeFile(source / "Contents/Info.plist", plist("com.example.app", "Ex\x1b[31mample", "Example"));
  fs::create_symlink("/x\nharrowmint-pack: refused: forged", source / "Contents/forged");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"pack", source.string(), output.string()}, {"verify", output.string()}}) {
    SCOPED_TRACE(arguments.front());
    LauncherRun run = tool(arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const std::string all = run.standardOutput + run.standardError;
    for (const std::string& line : testing::linesOf(all)) EXPECT_FALSE(line.starts_with("harrowmint-pack: refused:"));
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_NE(run.standardOutput.find("name: Ex\\x1b[31mample\n"), std::string::npos) << run.standardOutput;
    EXPECT_NE(run.standardError.find("symbolic link to /x\\nharrowmint-pack: refused: forged is absolute"),
              std::string::npos)
        << run.standardError;
  }
  // An operand's bytes: a lone C1 byte (0x9b is CSI on some terminals), one
  // outside UTF-8 and a right-to-left override, each shown as "\xHH".
  const std::string odd = (work /
                           "a\x9b"
                           "31m\x85\xe9\xe2\x80\xae"
                           "b.app")
                              .string();
  const std::string shown = (work /
                             "a\\x9b"
                             "31m\\x85\\xe9\\xe2\\x80\\xae"
                             "b.app")
                                .string();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"verify", odd}, {"list", odd}, {"extract", odd, work.path().string()}}) {
    LauncherRun run = tool(arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(shown), std::string::npos) << run.standardError;
    for (char byte : {'\x9b', '\x85', '\xe9'}) EXPECT_EQ(run.standardError.find(byte), std::string::npos);
  }
}

}  // namespace
}  // namespace harrowmint
