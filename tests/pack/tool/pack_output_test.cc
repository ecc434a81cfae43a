// What the built harrowmint-pack makes of OUTPUT: the same payload for the
// same input, an existing bundle replaced only with --force, anything else
// left alone, and nothing left behind by an interrupted pack.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/pack_tool_fixture.h"
#include "support/surroundings.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::BundleSandbox;
using testing::closeDescriptorsFrom;
using testing::LauncherRun;
using testing::makeApp;
using testing::makeOldBundle;
using testing::PackTool;
using testing::plist;
using testing::readFile;
using testing::snapshotTree;
using testing::TempDir;
using testing::writeFile;

// The times are in the payload; SOURCE_DATE_EPOCH stands in for every later
// one, so that a checkout made at another time gives the same bytes.
TEST_F(PackTool, SameInputGivesTheSamePayload) {
  makeApp(source);
  writeFile(source / "Contents/Resources/data", std::string(300000, 'x') + "tail");
  fs::path second = work / "Second.app";
  toolEnvironment = {"SOURCE_DATE_EPOCH=" + std::to_string(::time(nullptr) - 10 * 3600)};
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  // Other times: still the same bytes. (Another number of workers is the
  // compressor's test, and the round trip's.)
  ASSERT_EQ(::chmod(source.c_str(), 0755), 0);
  fs::last_write_time(source / "Contents/Resources/data", fs::file_time_type::clock::now() - std::chrono::hours(5));
  ASSERT_EQ(pack(source, second).exitStatus, 0);
  std::string first = readFile(output / "Contents/Resources/Example.tar.zst");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, readFile(second / "Contents/Resources/Example.tar.zst"));
  toolEnvironment.clear();
  fs::path third = work / "Third.app";
  ASSERT_EQ(pack(source, third).exitStatus, 0);
  EXPECT_NE(first, readFile(third / "Contents/Resources/Example.tar.zst"));
  EXPECT_EQ(readFile(output / "Contents/MacOS/Example"), readFile(LAUNCHER_PATH));
  EXPECT_EQ(readFile(output / "Contents/Info.plist"), readFile(source / "Contents/Info.plist"));
}

// The download shows the app's icon before its first start: the file that
// CFBundleIconFile names, or, for an icon only in the asset catalog
// (CFBundleIconName), the catalog; without either, it says so.
TEST_F(PackTool, TheDownloadGetsTheAppsIconOrSaysItHasNone) {
  struct Case {
    const char* what;
    std::string keys;                  // added to the plist
    std::vector<std::string> files;    // in SOURCE's Contents/Resources
    std::vector<std::string> shipped;  // in OUTPUT's, beside the payload
    std::string says;                  // on standard output, or in a warning
  };
  const Case cases[] = {
      {"an icon file",
       "<key>CFBundleIconFile</key><string>Icon</string>",
       {"Icon.icns"},
       {"Icon.icns"},
       "icon: Contents/Resources/Icon.icns\n"},
      {"an icon only in the asset catalog",
       "<key>CFBundleIconName</key><string>AppIcon</string>",
       {"Assets.car"},
       {"Assets.car"},
       "icon: Contents/Resources/Assets.car (the asset catalog, which holds CFBundleIconName AppIcon)\n"},
      {"both, as Xcode writes them",
       "<key>CFBundleIconFile</key><string>AppIcon</string><key>CFBundleIconName</key><string>AppIcon</string>",
       {"AppIcon.icns", "Assets.car"},
       {"AppIcon.icns"},
       "icon: Contents/Resources/AppIcon.icns\n"},
      {"a catalog icon without the catalog",
       "<key>CFBundleIconName</key><string>AppIcon</string>",
       {},
       {},
       "warning: " + (work / "Example.app/Contents/Info.plist").string() +
           ": CFBundleIconName \"AppIcon\" names an icon in the asset catalog, but there is no "
           "Contents/Resources/Assets.car; the download has no icon (the generic app icon shows until the first "
           "start)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(source);
    fs::remove_all(output);
    makeApp(source);
    std::string text = plist("com.example.app", "Example", "Example");
    text.insert(text.find("</dict>"), c.keys);
    writeFile(source / "Contents/Info.plist", text);
    for (const std::string& file : c.files) writeFile(source / "Contents/Resources" / file, "icon of " + file);
    LauncherRun run = pack(source, output);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_NE((run.standardOutput + run.standardError).find(c.says), std::string::npos)
        << run.standardOutput << run.standardError;
    std::vector<std::string> shipped;
    for (const auto& entry : fs::directory_iterator(output / "Contents/Resources")) {
      std::string name = entry.path().filename().string();
      if (name == "Example.tar.zst") continue;
      shipped.push_back(name);
      EXPECT_EQ(readFile(entry.path()), "icon of " + name);
    }
    std::sort(shipped.begin(), shipped.end());
    EXPECT_EQ(shipped, c.shipped);
  }
}

TEST_F(PackTool, ForceReplacesAnExistingBundle) {
  makeApp(source);
  makeOldBundle(output);
  LauncherRun run = pack(source, output, {"--force"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_FALSE(fs::exists(output / "Contents/Resources/Old.tar.zst"));
  EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  // -f, as cp and ln spell it.
  makeOldBundle(output);
  ASSERT_EQ(pack(source, output, {"-f"}).exitStatus, 0);
  EXPECT_FALSE(fs::exists(output / "Contents/Resources/Old.tar.zst"));
  EXPECT_EQ(readFile(output / "Contents/Info.plist"), readFile(source / "Contents/Info.plist"));
  EXPECT_EQ(leftovers(work.path(), {"Example.app", "Shipped.app"}), std::vector<std::string>{});
}

// OUTPUT is only ever a bundle: whatever else stands at the path, and the
// source and the current folder, stay exactly as they were. The rules for
// what stands at OUTPUT are PackPlanning's; here, one of them through the
// tool, and the current folder, which only a run in it shows.
TEST_F(PackTool, OutputThatIsNoBundleToReplaceIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    fs::path source;
    fs::path output;
    std::string expected;  // in standard error
    std::optional<fs::path> workingDirectory;
  };
  const Case cases[] = {
      {"a plain file", [this] { writeFile(output, "data"); }, source, output,
       "Shipped.app: is a file, not an app bundle; --force replaces only an app bundle"},
      {"the current folder as ., which holds the source", [] {}, source, ".", "Example.app: is the source itself",
       work.path()},
      {"the current folder by its path", [this] { makeOldBundle(output); }, source, output,
       "Shipped.app: is or holds the current folder, which --force would remove", output / "Contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(work.path())) fs::remove_all(entry.path());
    makeApp(c.source);
    c.prepare();
    auto before = snapshotTree(work.path(), {});
    LauncherRun run = tool({"pack", c.source.string(), c.output.string(), "--force"}, c.workingDirectory);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("harrowmint-pack: error: nothing was written"), std::string::npos);
    EXPECT_EQ(snapshotTree(work.path(), {}), before);
  }
  // Without --force, the source itself is not something --force would mend.
  for (const auto& entry : fs::directory_iterator(work.path())) fs::remove_all(entry.path());
  makeApp(source);
  LauncherRun itself = tool({"pack", source.string(), "."}, work.path());
  EXPECT_EQ(itself.exitStatus, 1);
  EXPECT_NE(itself.standardError.find("Example.app: is the source itself; name another OUTPUT"), std::string::npos)
      << itself.standardError;
  EXPECT_EQ(itself.standardError.find("--force"), std::string::npos) << itself.standardError;
}

// An OUTPUT that is an existing folder not named *.app receives the bundle
// under SOURCE's name, as cp puts a copy into a folder; a bundle already
// there is replaced only with --force. A bundle named other than SOURCE is
// packed with a warning.
TEST_F(PackTool, ExistingFolderReceivesTheBundleUnderTheSourcesName) {
  makeApp(source);
  const fs::path dist = work / "dist";
  const std::string renamed = "harrowmint-pack: warning: " + output.string() +
                              ": named other than the source, Example.app; a first start installs the app under "
                              "the name Shipped.app";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string outputArgument;
    std::optional<fs::path> workingDirectory;
    std::vector<std::string> more;
    int exitStatus;
    std::string expected;  // in standard error, or must not be there when it starts with "!"
  };
  const Case cases[] = {
      {"a folder with other things in it",
       [&] { writeFile(dist / "notes.txt", "kept"); },
       dist.string(),
       {},
       {},
       0,
       "!warning: "},
      {"the current folder as .", [&] { fs::create_directories(dist); }, ".", dist, {}, 0, "!warning: "},
      {"a folder that already holds the bundle",
       [&] { makeOldBundle(dist / "Example.app"); },
       dist.string(),
       {},
       {},
       1,
       (dist / "Example.app").string() + ": already exists; add --force to replace it"},
      {"the same with --force",
       [&] { makeOldBundle(dist / "Example.app"); },
       dist.string(),
       {},
       {"--force"},
       0,
       "!refused"},
      {"a bundle named otherwise", [] {}, output.string(), {}, {}, 0, renamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dist);
    fs::remove_all(output);
    c.prepare();
    std::vector<std::string> arguments = {"pack", source.string(), c.outputArgument};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    LauncherRun run = tool(arguments, c.workingDirectory);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.standardError;
    if (c.expected.starts_with("!")) {
      // Only the Linux launcher's own warning and the unsigned app's are expected.
      for (const std::string& line : testing::linesOf(run.standardError)) {
        if (line.find("the launcher is") != std::string::npos || testing::isUnsignedAppWarning(line)) continue;
        EXPECT_EQ(line.find(c.expected.substr(1)), std::string::npos) << line;
      }
    } else {
      EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    }
    if (c.exitStatus != 0) {
      EXPECT_TRUE(fs::exists(dist / "Example.app/Contents/Resources/Old.tar.zst"));
      continue;
    }
    fs::path made = c.outputArgument == output.string() ? output : dist / "Example.app";
    EXPECT_TRUE(fs::exists(made / "Contents/Resources/Example.tar.zst"));
    EXPECT_FALSE(fs::exists(made / "Contents/Resources/Old.tar.zst"));
    if (fs::exists(dist / "notes.txt")) {
      EXPECT_EQ(readFile(dist / "notes.txt"), "kept");
    }
  }
}

// Standard error here is a file: progress only with --progress, then as
// whole lines a log can keep, ending with the finished state.
TEST_F(PackTool, ProgressForALogComesInWholeLines) {
  makeApp(source);
  struct Case {
    std::vector<std::string> options;
    bool progress;
  };
  const Case cases[] = {{{}, false}, {{"-q"}, false}, {{"--progress"}, true}, {{"--progress", "-q"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    fs::remove_all(output);
    LauncherRun run = pack(source, output, c.options);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError.find_first_of("\r\033"), std::string::npos) << run.standardError;
    bool finished = false;
    for (const std::string& line : testing::linesOf(run.standardError)) {
      finished = finished || (line.starts_with("[##############################]  100%  ") && line.ends_with(" left"));
    }
    EXPECT_EQ(finished, c.progress) << run.standardError;
  }
}

TEST_F(PackTool, InterruptedPackLeavesNothingBehind) {
  makeApp(source);
  // Incompressible data at level 19 on one worker keeps the pack busy for
  // seconds, long after its working folder has appeared.
  writeFile(source / "Contents/Resources/noise.bin", testing::incompressibleBytes(8 << 20));
  TempDir logs;

  struct Case {
    const char* name;
    int signal;
    bool existingBundle;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, true},
      {"SIGINT", SIGINT, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGKILL", SIGKILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(output);
    if (c.existingBundle) makeOldBundle(output);
    auto before = snapshotTree(work.path(), {});
    pid_t child = testing::startTool({"pack", source.string(), output.string(), "--force", "--threads", "1"},
                                     logs.path(), sandbox);
    ASSERT_GT(child, 0);
    const fs::path partial = work / (".Shipped.app.partial-" + std::to_string(child) + "-0");
    int status = 0;
    bool ended = false;
    for (int attempt = 0; attempt < 6000 && !fs::exists(partial / "Contents/Resources/Example.tar.zst"); ++attempt) {
      if ((ended = ::waitpid(child, &status, WNOHANG) == child)) break;
      ::usleep(10000);
    }
    ASSERT_FALSE(ended) << "the pack ended before it was interrupted: " << readFile(logs / "tool-stderr");
    // Stopped, the pack cannot finish between the look at its folder and the signal.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(fs::exists(partial)) << "the pack finished before it could be interrupted; give it more to compress";
    ASSERT_EQ(::kill(child, c.signal), 0);
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << readFile(logs / "tool-stderr");
    EXPECT_EQ(WTERMSIG(status), c.signal);

    if (c.signal != SIGKILL) {
      EXPECT_NE(readFile(logs / "tool-stderr").find("interrupted by " + std::string(c.name)), std::string::npos);
      EXPECT_EQ(snapshotTree(work.path(), {}), before);
      continue;
    }
    // A killed pack could not clean up; the next pack of the same OUTPUT
    // does, and leaves alone what a running pack holds, whatever process id
    // either name carries: one of a process that runs (1 never ends) but
    // holds nothing is left over all the same, as after a pack in another
    // PID namespace.
    EXPECT_EQ(snapshotTree(work.path(), {partial.filename().string()}), before);
    const std::string live = ".Shipped.app.partial-" + std::to_string(child) + "-1";
    testing::FolderHeldByAnotherRun held(work / live);
    ASSERT_TRUE(held.holding());
    writeFile(work / live / "kept", "x");
    const std::string deadWithALiveId = ".Shipped.app.partial-1-0";
    const std::string oldOfTheDead = ".Shipped.app.old-" + std::to_string(child) + "-0";
    const std::string otherOutput = ".Other.app.partial-" + std::to_string(child) + "-0";
    for (const std::string& name : {deadWithALiveId, oldOfTheDead, otherOutput}) writeFile(work / name / "kept", "x");
    LauncherRun next = pack(source, output, {"--force", "--level", "1"});
    ASSERT_EQ(next.exitStatus, 0) << next.standardError;
    for (const std::string& removed : {partial.filename().string(), deadWithALiveId}) {
      EXPECT_NE(
          next.standardOutput.find("removed " + (work / removed).string() + ", left by a pack that did not finish"),
          std::string::npos)
          << next.standardOutput;
    }
    EXPECT_EQ(leftovers(work.path(), {"Example.app", "Shipped.app", live, otherOutput}), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(work / live / "kept"));
    EXPECT_TRUE(fs::exists(output / "Contents/Resources/Example.tar.zst"));
  }
}

}  // namespace
}  // namespace harrowmint
