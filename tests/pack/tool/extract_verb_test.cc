// What the built harrowmint-pack extract makes of a shipped bundle: the app
// as the launcher unpacks it, with every entry's modification time from the
// archive, and nothing over an existing target.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/first_start.h"
#include "support/json_value.h"
#include "support/pack_tool_fixture.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::describeDifferences;
using testing::LauncherRun;
using testing::makeApp;
using testing::PackTool;
using testing::parseJson;
using testing::snapshotTree;
using testing::writeFile;

// Seconds since 1970 of what is at path, a link itself.
time_t modifiedAt(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mtime;
}

// The time goes on a link itself, not on what it points to. Otherwise setting the link in
// makeTimedApp would overwrite the time just given to sub/data. Access and modification time are
// both set, to a whole second.
void setModified(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Packs source into output with the built tool, then extracts output into target. The app's tree
// and times are the fixture's own, while the folders and the running of the tool come from
// PackTool.
class Extract : public PackTool {
 protected:
  // A small app with a folder, a file and a link whose times are set, the
  // folders' last of all.
  void makeTimedApp() {
    makeApp(source);
    writeFile(source / "Contents/Resources/sub/data", "content");
    fs::create_symlink("sub/data", source / "Contents/Resources/link");
    setModified(source / "Contents/Resources/sub/data", kFileTime);
    setModified(source / "Contents/Resources/link", kLinkTime);
    // Creating an entry sets its folder's modification time to the present, so a folder's time
    // holds only once everything in it is there.
    setModified(source / "Contents/Resources/sub", kFolderTime);
    setModified(source, kFolderTime);
  }
  // Does not create target: the tool expects that folder to exist and refuses to run without it,
  // so each test makes it first.
  LauncherRun extract(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"extract", output.string(), target.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return tool(arguments);
  }

  // The order matters to the SOURCE_DATE_EPOCH test: folder before file before link, so a limit
  // set between folder and file changes the latter two and leaves the folder.
  static constexpr time_t kFileTime = 981173106;    // 2001-02-03
  static constexpr time_t kLinkTime = 1009843200;   // 2002-01-01
  static constexpr time_t kFolderTime = 946684800;  // 2000-01-01
  fs::path target = work / "out";
};

TEST_F(Extract, TheAppArrivesWithItsTimes) {
  makeTimedApp();
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  fs::create_directory(target);
  LauncherRun run = extract();
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  fs::path app = target / "Example.app";
  // An empty description means the two trees do not differ; the times are then compared one by
  // one.
  EXPECT_EQ(describeDifferences(snapshotTree(source, {}, testing::TreeDetail::FileContent),
                                snapshotTree(app, {}, testing::TreeDetail::FileContent)),
            "");
  EXPECT_EQ(modifiedAt(app / "Contents/Resources/sub/data"), kFileTime);
  EXPECT_EQ(modifiedAt(app / "Contents/Resources/link"), kLinkTime);
  EXPECT_EQ(modifiedAt(app / "Contents/Resources/sub"), kFolderTime);
  EXPECT_EQ(modifiedAt(app), kFolderTime);
  EXPECT_NE(run.standardOutput.find("extracted " + app.string() + " ("), std::string::npos) << run.standardOutput;
  // Beside the app nothing may remain in target, the working folder included.
  EXPECT_EQ(leftovers(target, {"Example.app"}), std::vector<std::string>{});

  fs::path second = work / "second";
  fs::create_directory(second);
  // A second folder is needed because the first now holds Example.app, which extract would refuse
  // to touch. The helper is bypassed as it names target.
  LauncherRun json = tool({"extract", output.string(), second.string(), "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.standardError;
  testing::JsonValue report = parseJson(json.standardOutput);
  // The comparison is of vectors, so the order of the keys is checked along with their names.
  EXPECT_EQ(report.keys(), (std::vector<std::string>{"bundle", "payload", "app", "entries", "times_restored"}));
  EXPECT_EQ(report["app"].text, (second / "Example.app").string());
  EXPECT_EQ(report["payload"].text, (output / "Contents/Resources/Example.tar.zst").string());
  // The snapshot counts what lies below source; the one added stands for the app's own folder,
  // which has an entry and a time in the archive as well.
  EXPECT_EQ(report["entries"].number,
            static_cast<double>(snapshotTree(source, {}, testing::TreeDetail::FileContent).size() + 1));
  EXPECT_EQ(report["times_restored"].number, report["entries"].number);
}

// SOURCE_DATE_EPOCH stands in for every later time, and an earlier one stays.
TEST_F(Extract, LaterTimesArriveAsSourceDateEpoch) {
  makeTimedApp();
  // One second before the file's time: 981173106 must arrive as 981173105, and so must the link's
  // time from 2002. The folder's 946684800 is earlier and stays. Info.plist was written during
  // this test, so it is later too.
  const time_t epoch = kFileTime - 1;
  toolEnvironment = {"SOURCE_DATE_EPOCH=" + std::to_string(epoch)};
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  // The variable is gone before extract runs, so the times checked below can only come from the
  // archive.
  toolEnvironment.clear();
  fs::create_directory(target);
  LauncherRun run = extract();
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  fs::path app = target / "Example.app";
  EXPECT_EQ(modifiedAt(app / "Contents/Resources/sub/data"), epoch);
  EXPECT_EQ(modifiedAt(app / "Contents/Resources/link"), epoch);
  EXPECT_EQ(modifiedAt(app / "Contents/Info.plist"), epoch);
  EXPECT_EQ(modifiedAt(app / "Contents/Resources/sub"), kFolderTime);
}

// Whatever stands at DIR/<App>.app is left as it is, and nothing is left in
// DIR; a DIR that is no folder is refused as well.
TEST_F(Extract, AnExistingTargetIsRefused) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  struct Case {
    const char* what;
    // Runs on a target that has just been made empty, which is why the cases that replace or drop
    // DIR can use a plain remove.
    std::function<void()> prepare;
    std::string expected;  // in standard error
  };
  const fs::path app = target / "Example.app";
  const Case cases[] = {
      {"a file", [&] { writeFile(app, "data"); },
       "refused: " + app.string() + ": already exists; nothing there is touched"},
      {"a folder", [&] { writeFile(app / "notes.txt", "data"); },
       "refused: " + app.string() + ": already exists; nothing there is touched"},
      {"a dangling link", [&] { fs::create_symlink("nowhere", app); },
       "refused: " + app.string() + ": already exists; nothing there is touched"},
      {"DIR a file",
       [&] {
         fs::remove(target);
         writeFile(target, "data");
       },
       target.string() + ": is not a folder to extract into"},
      {"no DIR", [&] { fs::remove(target); },
       target.string() + ": the folder to extract into cannot be examined (FileNotFound)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all also copes with what the previous case left in place of the folder, whether a
    // file or nothing at all.
    fs::remove_all(target);
    fs::create_directory(target);
    c.prepare();
    // The snapshot takes in the whole work folder, not just target, so a stray working folder or a
    // change to the bundle would show as well.
    auto before = snapshotTree(work.path(), {});
    LauncherRun run = extract();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find(c.expected), std::string::npos) << run.standardError;
    EXPECT_EQ(run.standardOutput.find("extracted " + app.string()), std::string::npos);
    EXPECT_EQ(snapshotTree(work.path(), {}), before);
  }
}

// extract agrees with the launcher both ways: names as it makes them
// (".", "", "./" and a bundle without its own folder's entry install), and
// what a first start would pass over (no Info.plist, a linked Contents) is
// no app to hand out.
TEST_F(Extract, NamesAndBundlesAsTheLauncherTakesThem) {
  makeApp(source);
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  const std::string plistText = testing::plist("com.example.app", "Example", "Example");
  // The app under prefix, after the entries first.
  auto tarOf = [&](const std::string& prefix, const std::vector<std::string>& first, bool appEntry, bool withPlist,
                   bool linkedContents) {
    testing::TarBuilder tar;
    for (const std::string& name : first) tar.directory(name);
    const std::string app = prefix + "Example.app/";
    // Without this entry the app's folder is known only as the parent of Contents, as in an
    // archive that leaves it out.
    if (appEntry) tar.directory(app);
    if (linkedContents) {
      // The link leads to a folder that does hold an Info.plist, so a check that followed it would
      // find an app; the refusal has to come from looking at Contents itself. withPlist plays no
      // part in this branch.
      tar.directory(app + "Elsewhere/")
          .file(app + "Elsewhere/Info.plist", plistText)
          .symlink(app + "Contents", "Elsewhere");
    } else {
      tar.directory(app + "Contents/").directory(app + "Contents/MacOS/");
      if (withPlist) tar.file(app + "Contents/Info.plist", plistText);
      tar.file(app + "Contents/MacOS/Example", testing::kAppProgram, 0755);
    }
    return tar.end().bytes();
  };
  struct Case {
    const char* what;
    std::string tar;
    std::string refused;  // empty: extracted
  };
  const Case cases[] = {
      {"./ before every name", tarOf("./", {"./"}, true, true, false), ""},
      {"no entry of the app's own folder", tarOf("", {}, false, true, false), ""},
      {"entries named . and \"\"", tarOf("", {".", ""}, true, true, false), ""},
      {"no Contents/Info.plist", tarOf("", {}, true, false, false),
       "the payload's Example.app is no app a first start installs: it has no Contents/Info.plist"},
      {"a linked Contents", tarOf("", {}, true, true, true),
       "the payload's Example.app is no app a first start installs: its Contents is no folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::create_directory(target);
    // The bundle around the payload is the one packed above; each case swaps in its own archive
    // under the name extract looks for.
    fs::remove_all(output / "Contents/Resources");
    writeFile(output / "Contents/Resources/Example.tar.zst", testing::zstdCompress(c.tar));
    LauncherRun run = extract();
    if (c.refused.empty()) {
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      EXPECT_TRUE(fs::is_regular_file(target / "Example.app/Contents/Info.plist")) << run.standardError;
    } else {
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_NE(run.standardError.find(c.refused), std::string::npos) << run.standardError;
      // symlink_status does not follow a link, so even a dangling one left at the target would
      // count as existing and fail the test.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target / "Example.app")));
    }
  }
}

// The working folder's tree changed once the unpacking is over, as anyone
// who may write in it or in DIR could: strace holds the tool's first
// utimensat, the first time it restores, for two seconds, and the change is
// made while it waits. Nothing is followed, nothing arrives at
// DIR/<App>.app, and no time is set outside DIR.
TEST_F(Extract, WhatChangesInTheWorkingFolderIsNeitherFollowedNorPlaced) {
  if (!testing::haveStrace()) GTEST_SKIP() << "no " << testing::kStrace << " on this machine";
  makeTimedApp();
  ASSERT_EQ(pack(source, output).exitStatus, 0);
  // Laid out as Contents is, so that a time set through a link lands here.
  const fs::path outside = work / "outside";
  writeFile(outside / "Resources/sub/data", "someone else's");
  writeFile(outside / "Info.plist", "someone else's");
  // Differs from the times given to the app, so a time restored through the swapped link would
  // show as a change out here.
  constexpr time_t kOutsideTime = 1234567890;
  for (const char* name : {"Resources/sub/data", "Resources/sub", "Resources", "Info.plist"}) {
    setModified(outside / name, kOutsideTime);
  }
  struct Case {
    const char* what;
    std::function<void(const fs::path& working)> change;
    std::string expected;  // in standard error
  };
  const Case cases[] = {
      {"Contents swapped for a link",
       [&](const fs::path& working) {
         // The real folder has to move away first to free its name for the link. Both places lie
         // below work, so a plain rename is enough.
         fs::rename(working / "self-extraction/Example.app/Contents", work / "moved-Contents");
         fs::create_directory_symlink(outside, working / "self-extraction/Example.app/Contents");
       },
       ": changed after it was unpacked, before it was put in place; nothing was extracted ("},
      {"the working folder renamed away and replaced",
       [&](const fs::path& working) {
         // The replacement has the same name and a similar layout, so the path alone cannot tell
         // it from the folder the tool made.
         fs::rename(working, work / "moved-working");
         writeFile(working / "self-extraction/Example.app/Contents/Info.plist", "someone else's");
       },
       ": the working folder was moved or replaced after the app was unpacked; nothing was extracted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::remove_all(work / "moved-Contents");
    fs::remove_all(work / "moved-working");
    fs::create_directory(target);
    // A fresh folder for each case, so that the wait below cannot be satisfied by the previous
    // case's log.
    testing::TempDir logs;
    const fs::path log = logs / "strace.log";
    // delay_enter is in microseconds, so 2000000 is the two seconds, and when=1 picks the first
    // call. The trace goes to its own log, which keeps the tool's standard error free for the
    // checks. Leak detection is off because LeakSanitizer does not work in a process that is being
    // traced.
    pid_t child = testing::startProgram(
        {testing::kStrace, "-f", "-qq", "-o", log.string(), "-e", "trace=utimensat", "-e",
         "inject=utimensat:delay_enter=2000000:when=1", PACK_TOOL_PATH, "extract", output.string(), target.string()},
        logs.path(), sandbox, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_GT(child, 0);
    bool held = false;
    // Gives up after about 30 seconds (6000 turns of 5 ms). The short pause leaves nearly all of
    // the two seconds for the change once the call is seen.
    for (int i = 0; i < 6000 && !held; ++i) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The name and opening parenthesis are enough, since the call is still being held and has no
      // result yet.
      held = text.find("utimensat(") != std::string::npos;
      if (!held) ::usleep(5000);
    }
    fs::path working;
    for (const auto& entry : fs::directory_iterator(target)) {
      // The end of the working folder's name differs from run to run, so it is found by its
      // prefix.
      if (entry.path().filename().string().starts_with(".harrowmint-pack.extract-")) working = entry.path();
    }
    ASSERT_TRUE(held && !working.empty()) << testing::readFile(logs / "tool-stderr");
    c.change(working);
    int status = 0;
    // The child is strace, which exits with the status of the program it ran, so the 1 expected
    // below is the tool's own.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string standardError = testing::readFile(logs / "tool-stderr");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << standardError;
    EXPECT_NE(standardError.find(c.expected), std::string::npos) << standardError;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "Example.app"))) << standardError;
    // The success line names the app's path, which begins with target, so this prefix would find
    // it.
    EXPECT_EQ(testing::readFile(logs / "tool-stdout").find("extracted " + target.string()), std::string::npos);
    for (const char* name : {"Resources/sub/data", "Resources/sub", "Resources", "Info.plist"}) {
      // Checked in both cases, though only the first one puts a link to outside in the tool's way.
      EXPECT_EQ(modifiedAt(outside / name), kOutsideTime) << name;
    }
  }
}

}  // namespace
}  // namespace harrowmint
