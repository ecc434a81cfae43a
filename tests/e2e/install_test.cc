// First starts of a bundle through the built launcher, from the payload to
// the relaunch: the swapped file system, the exact lines on standard error
// and what the stand-in `open` received.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/bundle_items.h"
#include "support/bundle_sandbox.h"
#include "support/first_start.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The lines of a first start up to the swap. The timing values are not
// looked at, only their form.
void expectLinesUpToTheSwap(const std::vector<std::string>& lines, const fs::path& workspace,
                            const std::optional<std::string>& bundleFileName) {
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], kLauncherBanner);
  EXPECT_EQ(lines[1], "compressedBundleFileName: Example.tar.zst");
  EXPECT_EQ(lines[2], "tarPath: " + (workspace / "Example.tar").string());
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("Time taken to decompress: -?[0-9]+ ns"))) << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("Time taken to untar: -?[0-9]+ ns"))) << lines[4];
  if (bundleFileName) {
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], "bundleFileName: " + *bundleFileName);
  }
}

std::vector<std::string> recordLines(const std::string& record, const std::string& prefix) {
  std::vector<std::string> selected;
  for (auto& line : linesOf(record)) {
    if (line.starts_with(prefix)) selected.push_back(line.substr(prefix.size()));
  }
  return selected;
}

// The launcher's child (the `open` it starts) is orphaned when the launcher
// ends; this process adopts it, so that a test can wait for it to end.
std::vector<int> collectOrphans() {
  std::vector<int> statuses;
  for (int status; waitpid(-1, &status, 0) > 0;) {
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

// What the orphaned `open`s ended with, where this process adopts orphans
// (Linux); where it cannot (macOS, whose orphans go to launchd), none are
// collected and the record alone tells what ran.
void expectOrphansEndedWith(const std::vector<int>& statuses) {
  if (adoptOrphans()) {
    EXPECT_EQ(collectOrphans(), statuses);
  }
}

// A sandbox whose bundle carries the payload of items, ready to start.
struct PreparedStart {
  explicit PreparedStart(const std::vector<Item>& items) : tar(tarOf(items)) {
    adoptOrphans();
    sandbox.writeStandardInfoPlist();
    sandbox.writePayload(zstdCompress(tar));
    sandbox.installRecordingOpen();
  }
  std::string tar;
  BundleSandbox sandbox;
};

// The descriptors the recording `open` itself holds (the shell's own) when it
// is started with the three standard streams only.
std::vector<std::string> descriptorsOfACleanStart(const BundleSandbox& sandbox) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    closeDescriptorsFrom(3);
    std::string script = (sandbox.bin() / "open").string();
    char program[] = "open";
    char argument[] = "/Applications/Baseline.app";
    char* arguments[] = {program, argument, nullptr};
    char* environment[] = {nullptr};
    execve(script.c_str(), arguments, environment);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string record = readFile(sandbox.openRecord());
  fs::remove(sandbox.openRecord());
  return recordLines(record, "fd:");
}

TEST(FirstStart, InstallsTheUnpackedBundleAndRelaunchesIt) {
  std::vector<Item> items = realisticBundle();
  PreparedStart start(items);
  BundleSandbox& sandbox = start.sandbox;
  std::vector<std::string> ownDescriptors = descriptorsOfACleanStart(sandbox);
  const fs::path bundleRoot = fs::canonical(sandbox.bundle());
  const fs::path workspace =
      sandbox.home() / "Library" / "Application Support" / "com.example.app" / "Example" / "self-extraction";
  auto startedBundle = treeOf(bundleRoot);

  LauncherRun run = sandbox.run();
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  auto lines = linesOf(run.standardError);
  expectLinesUpToTheSwap(lines, workspace, "Example.app");
  EXPECT_EQ(lines.size(), 6u) << run.standardError;

  EXPECT_EQ(treeOf(bundleRoot), expectedTree(items, "Example.app"));
  EXPECT_EQ(treeOf(workspace / "backup.app"), startedBundle);
  EXPECT_EQ(readFile(workspace / "Example.tar"), start.tar);
  std::vector<std::string> workspaceEntries = listingOrder(workspace);
  std::sort(workspaceEntries.begin(), workspaceEntries.end());
  EXPECT_EQ(workspaceEntries, (std::vector<std::string>{"Example.tar", "backup.app"}));

  auto record = sandbox.waitForOpenRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(recordLines(*record, "arg:"), std::vector<std::string>{bundleRoot.string()});
  // Nothing the launcher opened reaches the child.
  EXPECT_EQ(recordLines(*record, "fd:"), ownDescriptors);
  expectOrphansEndedWith({0});
}

// open is asked to start the bundle identifier of the launcher itself; while
// the launcher still runs, the system may bring it forward instead of
// starting the installed app. So the child starts open only once the
// launcher has ended, even when the launcher's end is held up (its exit
// delayed under strace, less than the child's bound on the wait): open's
// parent is whoever adopted it, or the launcher in the last moment of its
// exit, its descriptors all closed (the end of the pipe the child waits on)
// and the hand-over of its children still to come.
TEST(FirstStart, OpenStartsOnceTheLauncherHasEnded) {
  struct Case {
    const char* label;
    bool exitHeldUp;
  };
  for (const Case c : {Case{"at once", false}, Case{"with the launcher's exit held up", true}}) {
    SCOPED_TRACE(c.label);
    if (c.exitHeldUp && !haveStrace()) {
      std::cerr << "strace is not installed: the held-up exit is not tried\n";
      continue;
    }
    PreparedStart start(realisticBundle());
    // A stand-in open that notes its parent and how many descriptors that
    // parent still holds, where the system shows them (/proc).
    const std::string record = start.sandbox.openRecord().string();
    writeFile(start.sandbox.bin() / "open",
              "#!/bin/sh\n"
              "PATH=/usr/bin:/bin\n"
              "parent=$PPID\n"
              "if [ -d /proc/self/fd ]; then held=$(ls /proc/$parent/fd 2>/dev/null | wc -l); else held=unknown; fi\n"
              "printf 'ppid:%s\\nparent-descriptors:%s\\n' \"$parent\" $held > '" +
                  record + ".partial'\nmv '" + record + ".partial' '" + record + "'\n");
    fs::permissions(start.sandbox.bin() / "open", fs::perms(0755));
    const bool adopting = adoptOrphans();
    RunOptions options;
#ifdef LAUNCHER_SANITIZED
    // No leak check under ptrace; and without strace, none at the exit
    // either: on a loaded machine the check can take longer than the child's
    // bound on its wait, and the child would rightly start open before the
    // launcher has ended.
    options.extraEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};
#endif
    if (c.exitHeldUp) {
      options.executable = kStrace;
      options.arguments = {
          "-qq", "-o", "/dev/null", "-e", "inject=exit_group:delay_enter=500000", start.sandbox.executable().string()};
    }
    LauncherRun run = start.sandbox.run(options);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    auto openRecord = start.sandbox.waitForOpenRecord();
    ASSERT_TRUE(openRecord.has_value());
    std::vector<std::string> parent = recordLines(*openRecord, "ppid:");
    std::vector<std::string> held = recordLines(*openRecord, "parent-descriptors:");
    ASSERT_EQ(parent.size(), 1u) << *openRecord;
    ASSERT_EQ(held.size(), 1u) << *openRecord;
    const bool parentHadEnded = held[0] == "0";
    // Without strace the started program is the launcher itself.
    if (!c.exitHeldUp) {
      EXPECT_TRUE(parent[0] != std::to_string(run.processId) || parentHadEnded) << *openRecord;
    }
    if (adopting) {
      EXPECT_TRUE(parent[0] == std::to_string(getpid()) || parentHadEnded) << *openRecord;
    }
    collectOrphans();
  }
}

bool canMakePidNamespaces() {
  return access("/usr/bin/unshare", X_OK) == 0 &&
         std::system("/usr/bin/unshare -pf --mount-proc true 2>/dev/null") == 0;
}

// Started by `unshare -p`, the launcher stays in its PID namespace and its
// child is the first process of a new one, where no process id of the
// launcher's can be named (the child's parent id is 0). The child still
// waits for the launcher's end: the stand-in open finds the data directory's
// lock, which the launcher holds until it ends (its exit held up by strace,
// for less than the child's bound on the wait), free.
TEST(FirstStart, OpenStartsOnceTheLauncherHasEndedFromANewPidNamespace) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
  if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  if (!canMakePidNamespaces()) GTEST_SKIP() << "cannot make a PID namespace here (it needs privilege)";
  PreparedStart start(realisticBundle());
  const std::string record = start.sandbox.openRecord().string();
  writeFile(start.sandbox.bin() / "open",
            "#!/bin/sh\n"
            "PATH=/usr/bin:/bin\n"
            "if flock -n -E 9 '" +
                dataDirectoryOf(start.sandbox).string() +
                "' true; then lock=free; else lock=held; fi\n"
                "printf 'arg:%s\\nlock:%s\\n' \"$1\" \"$lock\" > '" +
                record + ".partial'\nmv '" + record + ".partial' '" + record + "'\n");
  fs::permissions(start.sandbox.bin() / "open", fs::perms(0755));
  RunOptions options;
  options.executable = kStrace;
  options.arguments = {"-qq",
                       "-o",
                       "/dev/null",
                       "-e",
                       "inject=exit_group:delay_enter=500000",
                       "/usr/bin/unshare",
                       "--pid",
                       start.sandbox.executable().string()};
#ifdef LAUNCHER_SANITIZED
  options.extraEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};  // no leak check under ptrace
#endif
  LauncherRun run = start.sandbox.run(options);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  auto opened = start.sandbox.waitForOpenRecord();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, "arg:" + fs::canonical(start.sandbox.bundle()).string() + "\nlock:free\n");
  collectOrphans();
}

// The launcher as the first process of a new PID namespace (a container's
// init): its end would end every process of the namespace, its child
// among them, so it ends only once the child has started open and open has
// ended. open's parent is then the launcher itself.
TEST(FirstStart, TheFirstProcessOfAPidNamespaceStillStartsOpen) {
  if (!canMakePidNamespaces()) GTEST_SKIP() << "cannot make a PID namespace here (it needs privilege)";
  PreparedStart start(realisticBundle());
  RunOptions options;
  options.executable = "/usr/bin/unshare";
  options.arguments = {"--pid", "--fork", "--mount-proc", start.sandbox.executable().string()};
  LauncherRun run = start.sandbox.run(options);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  auto lines = linesOf(run.standardError);
  expectLinesUpToTheSwap(lines, workspaceOf(start.sandbox), "Example.app");
  auto record = start.sandbox.waitForOpenRecord();
  ASSERT_TRUE(record.has_value()) << "open was not started";
  EXPECT_EQ(recordLines(*record, "arg:"), std::vector<std::string>{fs::canonical(start.sandbox.bundle()).string()});
  EXPECT_EQ(recordLines(*record, "ppid:"), std::vector<std::string>{"1"});
  collectOrphans();
}

TEST(FirstStart, ABundleWithShellCharactersInItsPathReachesOpenAsOneArgument) {
  adoptOrphans();
  BundleSandbox sandbox("My \"Quoted\" App's $HOME; x & y.app");
  sandbox.writeStandardInfoPlist();
  sandbox.writePayload(zstdCompress(tarOf(realisticBundle())));
  sandbox.installRecordingOpen();
  const fs::path bundleRoot = fs::canonical(sandbox.bundle());

  LauncherRun run = sandbox.run();
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  auto record = sandbox.waitForOpenRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(recordLines(*record, "arg:"), std::vector<std::string>{bundleRoot.string()});
  EXPECT_TRUE(fs::exists(bundleRoot / "Contents" / "PkgInfo"));
  collectOrphans();
}

// The swap's failures end the run with status 1 after the bundleFileName
// line (or, without a bundle, after the untar line) and move nothing.
struct SwapFailure {
  const char* label;
  std::vector<Item> items;
  // Changes the sandbox before the run; returns the options of the run.
  std::function<RunOptions(BundleSandbox&)> prepare;
  bool bundleLine;
  const char* error;
};

constexpr const char* kOnAnotherVolume = "a bundle on another volume than HOME";

// Whether /dev/shm (Linux's, a Mac has none) is a folder on another volume
// than the temporary folder.
bool sharedMemoryIsAnotherVolume() {
  struct stat shm, temporary;
  return stat("/dev/shm", &shm) == 0 && stat(fs::temp_directory_path().c_str(), &temporary) == 0 &&
         shm.st_dev != temporary.st_dev;
}

TEST(FirstStart, ASwapThatFailsMovesNothing) {
  std::vector<Item> withBackup = realisticBundle();
  for (Item item : realisticBundle("backup.app")) withBackup.push_back(item);
  std::vector<Item> nested;
  for (Item item : realisticBundle("Folder/Example.app")) nested.push_back(item);
  nested.insert(nested.begin(), Item{Item::Directory, "Folder/"});

  std::vector<fs::path> otherVolumes;
  const SwapFailure cases[] = {
      {kOnAnotherVolume, realisticBundle(),
       [&](BundleSandbox& sandbox) {
         std::string pattern = "/dev/shm/harrowmint-e2e-XXXXXX";
         if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp in /dev/shm";
         otherVolumes.push_back(pattern);
         fs::path applications = sandbox.root() / "Applications";
         fs::copy(applications, pattern, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         fs::remove_all(applications);
         fs::create_directory_symlink(pattern, applications);
         return RunOptions{};
       },
       true, "RenameAcrossMountPoints"},
      {"a bundle whose folder the user may not write", realisticBundle(),
       [](BundleSandbox& sandbox) {
         fs::permissions(sandbox.root(), fs::perms(0755));
         if (chown(sandbox.home().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown of the home";
         RunOptions options;
         options.user = kNobody;
         options.group = kNobody;
         return options;
       },
       true, "AccessDenied"},
      {"an archive without a top-level bundle", nested, [](BundleSandbox&) { return RunOptions{}; }, false,
       "FileNotFound"},
      {"an archive holding its own backup.app", withBackup, [](BundleSandbox&) { return RunOptions{}; }, true,
       "PathAlreadyExists"},
  };
  for (const SwapFailure& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == kOnAnotherVolume && !sharedMemoryIsAnotherVolume()) {
      std::cerr << "/dev/shm is missing or on the temporary folder's volume: " << c.label << " is not tried\n";
      continue;
    }
    PreparedStart start(c.items);
    BundleSandbox& sandbox = start.sandbox;
    RunOptions options = c.prepare(sandbox);
    const fs::path bundleRoot = fs::canonical(sandbox.bundle());
    const fs::path workspace =
        sandbox.home() / "Library" / "Application Support" / "com.example.app" / "Example" / "self-extraction";
    auto startedBundle = treeOf(bundleRoot);

    LauncherRun run = sandbox.run(options);
    EXPECT_EQ(run.exitStatus, 1) << run.standardError;
    auto lines = linesOf(run.standardError);
    std::optional<std::string> bundleFileName;
    if (c.bundleLine) {
      for (auto& name : listingOrder(workspace)) {
        if (name.size() > 4 && name.ends_with(".app")) {
          bundleFileName = name;
          break;
        }
      }
    }
    expectLinesUpToTheSwap(lines, workspace, bundleFileName);
    EXPECT_EQ(lines.size(), c.bundleLine ? 7u : 6u) << run.standardError;
    EXPECT_EQ(lines.back(), std::string("error: ") + c.error);

    // Nothing moved: the started bundle in its place, the unpacked tree and
    // the tar file in the workspace, and no relaunch.
    EXPECT_EQ(treeOf(bundleRoot), startedBundle);
    EXPECT_EQ(readFile(workspace / "Example.tar"), start.tar);
    for (const Item& item : c.items) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(workspace / item.path))) << item.path;
    }
    EXPECT_FALSE(fs::exists(sandbox.openRecord()));
  }
  for (auto& volume : otherVolumes) fs::remove_all(volume);
}

// How the child searches PATH, seen from outside: the launcher always ends
// with status 0 and writes nothing after the bundleFileName line; only the
// stand-in's record tells whether `open` ran.
TEST(FirstStart, TheSearchForOpenAlongPath) {
  struct Case {
    const char* label;
    std::function<std::string(const BundleSandbox&)> path;  // may prepare directories
    bool opened;
  };
  auto under = [](const BundleSandbox& sandbox, const std::string& name) {
    fs::create_directories(sandbox.root() / name);
    return (sandbox.root() / name).string();
  };
  const Case cases[] = {
      {"empty", [](const BundleSandbox&) { return std::string(); }, false},
      {"only colons", [](const BundleSandbox&) { return std::string(":::"); }, false},
      {"a directory of 1019 bytes before a good one",
       [](const BundleSandbox& sandbox) {
         std::string longDirectory = std::string("/").append(200, 'l');
         while (longDirectory.size() + 201 < 1019) longDirectory.append("/").append(200, 'l');
         size_t last = 1019 - longDirectory.size() - 1;
         longDirectory.append("/").append(last, 'l');
         return longDirectory + ":" + sandbox.bin().string();
       },
       false},
      {"a candidate that may not be executed, then a good one",
       [&](const BundleSandbox& sandbox) {
         std::string locked = under(sandbox, "locked");
         writeFile(fs::path(locked) / "open", "#!/bin/sh\nexit 0\n");
         fs::permissions(fs::path(locked) / "open", fs::perms(0644));
         return locked + ":" + sandbox.bin().string();
       },
       true},
      {"an invalid executable, then a good one",
       [&](const BundleSandbox& sandbox) {
         std::string broken = under(sandbox, "broken");
         writeFile(fs::path(broken) / "open", std::string("\x7f"
                                                          "ELF not really",
                                                          14));
         fs::permissions(fs::path(broken) / "open", fs::perms(0755));
         return broken + ":" + sandbox.bin().string();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Item> items = realisticBundle();
    PreparedStart start(items);
    BundleSandbox& sandbox = start.sandbox;
    RunOptions options;
    options.environment = std::vector<std::string>{"HOME=" + sandbox.home().string(), "PATH=" + c.path(sandbox)};
    const fs::path bundleRoot = fs::canonical(sandbox.bundle());
    const fs::path workspace =
        sandbox.home() / "Library" / "Application Support" / "com.example.app" / "Example" / "self-extraction";

    LauncherRun run = sandbox.run(options);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    auto lines = linesOf(run.standardError);
    expectLinesUpToTheSwap(lines, workspace, "Example.app");
    EXPECT_EQ(lines.size(), 6u) << run.standardError;
    EXPECT_EQ(treeOf(bundleRoot), expectedTree(items, "Example.app"));

    // The child has ended once it is collected: with status 0 after the
    // stand-in ran, with 1 when no candidate started.
    expectOrphansEndedWith({c.opened ? 0 : 1});
    EXPECT_EQ(c.opened ? sandbox.waitForOpenRecord().has_value() : fs::exists(sandbox.openRecord()), c.opened);
    if (c.opened) {
      EXPECT_EQ(recordLines(readFile(sandbox.openRecord()), "arg:"), std::vector<std::string>{bundleRoot.string()});
    }
  }
}

}  // namespace
}  // namespace harrowmint::testing
