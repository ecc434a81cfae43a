// The built launcher on a machine that lets it down: files that may not
// grow, a full disk, too few descriptors, too little address space, no
// standard error or no standard streams at all, a payload it may not read,
// a workspace it may not make, a link it cannot make.
// Every run ends with status 0 or 1 and a named error, what was written
// stays, and nothing outside the workspace changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/bundle_items.h"
#include "support/bundle_sandbox.h"
#include "support/first_start.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const std::string kPayloadLine = "compressedBundleFileName: Example.tar.zst";
const std::string kDecompressed = "Time taken to decompress: N ns";
const std::string kUntarred = "Time taken to untar: N ns";
const std::string kInstalled = "bundleFileName: Example.app";

// Bytes that no compressor shrinks much, so that sizes on disk are as stated.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return out;
}

std::string tarPathOf(const BundleSandbox& sandbox) { return (sandbox.workspace() / "Example.tar").string(); }

std::string linesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> untilTarPath(const BundleSandbox& sandbox) {
  return {kLauncherBanner, kPayloadLine, "tarPath: " + tarPathOf(sandbox)};
}

std::vector<std::string> plus(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// A bundle whose archive holds the bundle (its Info.plist) and one file of
// the given data.
struct Prepared {
  std::string tar;
  std::string data;
};

Prepared prepare(BundleSandbox& sandbox, size_t dataSize) {
  Prepared p;
  p.data = noise(dataSize);
  p.tar = TarBuilder()
              .directory("Example.app/")
              .directory("Example.app/Contents/")
              .file("Example.app/Contents/Info.plist", "<plist/>")
              .file("Example.app/data", p.data)
              .end()
              .bytes();
  sandbox.writeStandardInfoPlist();
  sandbox.writePayload(zstdCompress(p.tar, {.level = 1}));
  sandbox.installRecordingOpen();
  placeWatchedSurroundings(sandbox);
  return p;
}

// Runs with the surroundings watched; the bundle's place may change only
// when the run reaches the swap.
// A relaunched stand-in `open` may fail under the run's own limits, so it is
// waited for only when waitForOpen says so.
LauncherRun runWatched(BundleSandbox& sandbox, const RunOptions& options, bool installs, bool waitForOpen = true) {
  TreeSnapshot before = snapshotOutsideWorkspace(sandbox, installs);
  LauncherRun run = sandbox.run(options);
  EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.exitStatus;
  if (run.exitStatus == 0 && installs && waitForOpen) {
    EXPECT_TRUE(sandbox.waitForOpenRecord().has_value()) << "open was not started";
  }
  TreeSnapshot after = snapshotOutsideWorkspace(sandbox, installs);
  EXPECT_TRUE(before == after) << describeDifferences(before, after);
  EXPECT_EQ(run.standardOutput, "");
  return run;
}

TEST(MachineFaults, AFileLimitDuringDecompressionGivesFileTooBig) {
  BundleSandbox sandbox;
  Prepared p = prepare(sandbox, 300000);
  RunOptions options;
  options.limits = {{RLIMIT_FSIZE, 65536}};
  LauncherRun run = runWatched(sandbox, options, false);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(withTimingsMasked(run.standardError), linesText(plus(untilTarPath(sandbox), {"error: FileTooBig"})));
  // Sixteen whole 4096-byte pieces reach the limit exactly; the next write
  // is refused, and what was written stays.
  EXPECT_TRUE(readFile(tarPathOf(sandbox)) == p.tar.substr(0, 65536));
}

TEST(MachineFaults, AFullDiskGivesNoSpaceLeft) {
  struct Case {
    const char* label;
    size_t dataSize;
    bool inExtraction;
  };
  const Case cases[] = {
      {"during decompression: the tar file does not fit", 2 << 20, false},
      {"during extraction: the tar file fits, its copy does not", 600000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSandbox sandbox;
    TmpfsMount small(sandbox.home(), "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << small.error() << ")";
    Prepared p = prepare(sandbox, c.dataSize);
    LauncherRun run = runWatched(sandbox, {}, false);
    EXPECT_EQ(run.exitStatus, 1);
    std::string tar = readFile(tarPathOf(sandbox));
    if (c.inExtraction) {
      EXPECT_EQ(withTimingsMasked(run.standardError),
                linesText(plus(untilTarPath(sandbox), {kDecompressed, "error: NoSpaceLeft"})));
      EXPECT_TRUE(tar == p.tar);
      std::string copy = readFile(sandbox.workspace() / "Example.app/data");
      EXPECT_GT(copy.size(), 0u);
      EXPECT_LT(copy.size(), p.data.size());
      EXPECT_TRUE(copy == p.data.substr(0, copy.size()));
    } else {
      EXPECT_EQ(withTimingsMasked(run.standardError), linesText(plus(untilTarPath(sandbox), {"error: NoSpaceLeft"})));
      EXPECT_GT(tar.size(), 0u);
      EXPECT_LE(tar.size(), size_t{1} << 20);
      EXPECT_TRUE(tar == p.tar.substr(0, tar.size()));
    }
  }
}

// The launcher holds, in this order: the payload (descriptor 3), the locked
// application data directory (4), the tar file's write handle (5), the
// workspace (6), the tar file's read handle (7), one output file at a time
// (8, closed again after its data), then the relaunch pipe's two ends (8 and
// 9). Descriptors 0 to 2 are the standard streams; with fewer than 4 the
// system's loader cannot start the launcher at all. A shell needs more
// descriptors than these limits give (and says so on the shared standard
// error), so `open` here is a program that does nothing, and only the
// launcher's own lines tell whether the child started.
TEST(MachineFaults, TooFewDescriptors) {
  struct Case {
    rlim_t limit;
    int exitStatus;
    bool reachesTarPath;
    std::vector<std::string> afterTarPath;  // or after the payload line
    bool tarWritten;
    bool openStarted = false;
  };
  const std::string tooMany = "error: ProcessFdQuotaExceeded";
  const Case cases[] = {
      {4, 1, false, {tooMany}, false},
      {5, 1, true, {tooMany}, false},
      {6, 1, true, {kDecompressed, tooMany}, true},
      {7, 1, true, {kDecompressed, tooMany}, true},
      {8, 1, true, {kDecompressed, tooMany}, true},
      // The relaunch makes two pipes: the child's report, and the one whose
      // end tells the child that the launcher has ended.
      {9,
       0,
       true,
       {kDecompressed, kUntarred, kInstalled, "Failed to spawn child process: error.ProcessFdQuotaExceeded"},
       true},
      {11,
       0,
       true,
       {kDecompressed, kUntarred, kInstalled, "Failed to spawn child process: error.ProcessFdQuotaExceeded"},
       true},
      {12, 0, true, {kDecompressed, kUntarred, kInstalled}, true, true},
  };
  {
    // Removing an earlier workspace takes the workspace's parent (5) and one
    // handle per directory of the descent (6, ...).
    SCOPED_TRACE("RLIMIT_NOFILE 6 with an earlier workspace");
    BundleSandbox sandbox;
    prepare(sandbox, 100);
    fs::create_directories(sandbox.workspace() / "a/b/c");
    writeFile(sandbox.workspace() / "a/b/c/file", "old");
    RunOptions options;
    options.limits = {{RLIMIT_NOFILE, 6}};
    LauncherRun run = runWatched(sandbox, options, false);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, linesText({kLauncherBanner, kPayloadLine, tooMany}));
    EXPECT_EQ(readFile(sandbox.workspace() / "a/b/c/file"), "old");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(c.limit));
    BundleSandbox sandbox;
    Prepared p = prepare(sandbox, 5000);
    // A compiled open: a shell cannot even start its script with fewer than
    // eleven descriptors (it moves the script's to 10), and what it says
    // about that would reach the launcher's standard error after the run.
    fs::remove(sandbox.bin() / "open");
    fs::copy_file(OPEN_RECORDER_PATH, sandbox.bin() / "open");
    RunOptions options;
    options.limits = {{RLIMIT_NOFILE, c.limit}};
    options.extraEnvironment = {"HARROWMINT_OPEN_RECORD=" + sandbox.openRecord().string()};
#ifdef LAUNCHER_SANITIZED
    // The leak check at exit needs descriptors of its own; the launcher's
    // behaviour is what is tested here.
    options.extraEnvironment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    LauncherRun run = runWatched(sandbox, options, c.exitStatus == 0, /*waitForOpen=*/c.openStarted);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    std::vector<std::string> start =
        c.reachesTarPath ? untilTarPath(sandbox) : std::vector<std::string>{kLauncherBanner, kPayloadLine};
    EXPECT_EQ(withTimingsMasked(run.standardError), linesText(plus(start, c.afterTarPath)));
    if (c.tarWritten) {
      EXPECT_TRUE(readFile(tarPathOf(sandbox)) == p.tar);
    } else {
      EXPECT_FALSE(fs::exists(tarPathOf(sandbox)));
    }
    if (c.exitStatus == 0) {
      EXPECT_TRUE(readFile(sandbox.bundle() / "data") == p.data);
    }
  }
}

// Whether a process limited to limit bytes of address space is refused a
// mapping of twice as much, as Linux does; macOS accepts the limit and
// enforces none.
bool addressSpaceLimitHolds(rlim_t limit) {
  pid_t child = fork();
  if (child == 0) {
    struct rlimit value = {limit, limit};
    if (setrlimit(RLIMIT_AS, &value) != 0) _exit(2);
    void* block = mmap(nullptr, 2 * limit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    _exit(block == MAP_FAILED ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MachineFaults, TooLittleAddressSpaceForTheWindow) {
#ifdef LAUNCHER_SANITIZED
  GTEST_SKIP() << "the launcher is built with AddressSanitizer, whose shadow memory needs more address space "
                  "than any limit that would test the window";
#endif
  if (!addressSpaceLimitHolds(rlim_t{64} << 20)) GTEST_SKIP() << "this system does not enforce RLIMIT_AS (macOS)";
  BundleSandbox sandbox;
  prepare(sandbox, 5000);
  RunOptions options;
  options.limits = {{RLIMIT_AS, rlim_t{64} << 20}};
  LauncherRun run = runWatched(sandbox, options, false);
  EXPECT_EQ(run.exitStatus, 1);
  // Before the tarPath line: the window is the stage's first need.
  EXPECT_EQ(run.standardError, linesText({kLauncherBanner, kPayloadLine, "error: OutOfMemory"}));
  EXPECT_FALSE(fs::exists(tarPathOf(sandbox)));
  EXPECT_TRUE(fs::is_directory(sandbox.workspace()));
}

TEST(MachineFaults, NoStandardErrorToWriteTo) {
  struct Case {
    const char* label;
    RunOptions options;
  };
  const Case cases[] = {
      {"descriptor 2 closed", {.standardErrorClosed = true}},
      {"a pipe whose reader has gone", {.standardErrorToClosedPipe = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BundleSandbox sandbox;
    Prepared p = prepare(sandbox, 20000);
    const std::string payload = readFile(sandbox.resources() / "Example.tar.zst");
    LauncherRun run = runWatched(sandbox, c.options, true);
    // The lost lines change nothing: the same status and the whole first
    // start; no line lands in a file the launcher opened in descriptor 2's
    // place.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(readFile(tarPathOf(sandbox)) == p.tar);
    EXPECT_TRUE(readFile(sandbox.bundle() / "data") == p.data);
    EXPECT_TRUE(readFile(sandbox.workspace() / "backup.app/Contents/Resources/Example.tar.zst") == payload);
    EXPECT_TRUE(fs::exists(sandbox.openRecord()));
  }
}

// Runs as nobody: the sandbox root open to all, the home (with what the
// surroundings put there) owned by nobody.
RunOptions asNobody(const BundleSandbox& sandbox) {
  fs::permissions(sandbox.root(), fs::perms(0755));
  if (::chown(sandbox.home().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown of the home";
  for (auto& entry : fs::recursive_directory_iterator(sandbox.home())) {
    if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown of " << entry.path();
  }
  RunOptions options;
  options.user = kNobody;
  options.group = kNobody;
  return options;
}

TEST(MachineFaults, APayloadThatCannotBeRead) {
  {
    SCOPED_TRACE("mode 000, read by an unprivileged user");
    BundleSandbox sandbox;
    prepare(sandbox, 100);
    fs::permissions(sandbox.resources() / "Example.tar.zst", fs::perms::none);
    RunOptions options = asNobody(sandbox);
    LauncherRun run = runWatched(sandbox, options, false);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, linesText({kLauncherBanner, kPayloadLine, "error: AccessDenied"}));
    EXPECT_FALSE(fs::exists(sandbox.workspace()));
  }
  {
    SCOPED_TRACE("a directory named like a payload");
    BundleSandbox sandbox;
    prepare(sandbox, 100);
    fs::remove(sandbox.resources() / "Example.tar.zst");
    fs::create_directory(sandbox.resources() / "Example.tar.zst");
    LauncherRun run = runWatched(sandbox, {}, false);
    // It opens, but the first read fails: outside a block, so the frame
    // rule's name, never the read's own.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, linesText(plus(untilTarPath(sandbox), {"error: MalformedFrame"})));
    EXPECT_EQ(readFile(tarPathOf(sandbox)), "");
  }
}

TEST(MachineFaults, AWorkspaceWhoseParentIsReadOnly) {
  for (bool earlierWorkspace : {false, true}) {
    SCOPED_TRACE(earlierWorkspace ? "an earlier workspace to remove" : "no earlier workspace");
    BundleSandbox sandbox;
    prepare(sandbox, 100);
    if (earlierWorkspace) {
      fs::create_directories(sandbox.workspace() / "old");
      writeFile(sandbox.workspace() / "old" / "file", "old");
    }
    RunOptions options = asNobody(sandbox);
    fs::permissions(sandbox.workspace().parent_path(), fs::perms(0555));
    LauncherRun run = runWatched(sandbox, options, false);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, linesText({kLauncherBanner, kPayloadLine, "error: AccessDenied"}));
    EXPECT_EQ(fs::exists(sandbox.workspace()), earlierWorkspace);
  }
}

// A data folder its owner may write and search but not list (mode 0300)
// cannot be opened for the lock, which the start does not need: with no
// earlier workspace it goes on unguarded and installs. An earlier workspace
// there is removed through a listing of that folder, whose open fails, and
// the start ends having removed nothing.
TEST(MachineFaults, ADataFolderThatMayNotBeListed) {
  for (bool earlierWorkspace : {false, true}) {
    SCOPED_TRACE(earlierWorkspace ? "an earlier workspace to remove" : "no earlier workspace");
    BundleSandbox sandbox;
    Prepared p = prepare(sandbox, 100);
    if (earlierWorkspace) writeFile(sandbox.workspace() / "old" / "file", "old");
    // A stand-in open as nobody may not write its record in the sandbox's
    // root, and would say so on the launcher's standard error.
    fs::remove(sandbox.bin() / "open");
    sandbox.installSilentOpen();
    RunOptions options = asNobody(sandbox);
    // The bundle is the user's too, so that the swap may move it.
    const fs::path applications = sandbox.bundle().parent_path();
    if (::chown(applications.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown of " << applications;
    for (auto& entry : fs::recursive_directory_iterator(applications)) {
      if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown of " << entry.path();
    }
    fs::permissions(sandbox.workspace().parent_path(), fs::perms(0300));
    LauncherRun run = runWatched(sandbox, options, !earlierWorkspace, /*waitForOpen=*/false);
    if (earlierWorkspace) {
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_EQ(run.standardError, linesText({kLauncherBanner, kPayloadLine, "error: AccessDenied"}));
      EXPECT_EQ(readFile(sandbox.workspace() / "old" / "file"), "old");
    } else {
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(withTimingsMasked(run.standardError),
                linesText(plus(untilTarPath(sandbox), {kDecompressed, kUntarred, kInstalled})));
      EXPECT_TRUE(readFile(sandbox.bundle() / "data") == p.data);
    }
  }
}

// Started with descriptors 0 to 2 closed, the launcher's own files would
// take their numbers and its lines would be written into them (the tar file
// among them). It opens /dev/null on them first, or, where /dev/null cannot
// be opened, the root folder read-only: the tar file holds the archive
// alone, the app is installed whole, and `open` inherits three open
// standard streams.
TEST(MachineFaults, StartedWithTheStandardStreamsClosed) {
  for (bool devNullOpens : {true, false}) {
    SCOPED_TRACE(devNullOpens ? "/dev/null opens" : "/dev/null cannot be opened");
    if (!devNullOpens && !haveStrace()) {
      std::cerr << "strace is not installed: a /dev/null that cannot be opened is not tried\n";
      continue;
    }
    BundleSandbox sandbox;
    Prepared p = prepare(sandbox, 20000);
    const std::string payload = readFile(sandbox.resources() / "Example.tar.zst");
    RunOptions options;
    if (!devNullOpens) options = underStrace(sandbox, {"openat:error=EACCES"}, {"/dev/null"});
    options.standardStreamsClosed = true;
    LauncherRun run = runWatched(sandbox, options, true);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(readFile(tarPathOf(sandbox)) == p.tar);
    EXPECT_TRUE(readFile(sandbox.bundle() / "data") == p.data);
    EXPECT_TRUE(readFile(sandbox.workspace() / "backup.app/Contents/Resources/Example.tar.zst") == payload);
    auto record = sandbox.waitForOpenRecord();
    ASSERT_TRUE(record.has_value());
    for (const char* standard : {"fd:0\n", "fd:1\n", "fd:2\n"}) {
      EXPECT_NE(record->find(standard), std::string::npos) << *record;
    }
  }
}

// Where neither /dev/null nor the root folder can be opened (a machine
// without /dev, a root that may not be read), a closed standard descriptor
// still never goes to a file of the run: the read end of a pipe whose write
// end is closed takes its number. The tar file holds the archive alone and
// the app is installed whole. Where not even the pipe can be made (two
// descriptors allowed, so the second pipe has no room), the start ends with
// status 1 before it opens anything.
TEST(MachineFaults, StartedWithTheStandardStreamsClosedAndNowhereToPointThem) {
  for (bool pipeFits : {true, false}) {
    SCOPED_TRACE(pipeFits ? "closed pipes fill the numbers" : "no room for the pipes");
#ifdef LAUNCHER_SANITIZED
    // AddressSanitizer's own start, before the launcher's, cannot do with
    // two descriptors and no /dev/null (it tries again for ever).
    if (!pipeFits) continue;
#endif
    BundleSandbox sandbox;
    Prepared p = prepare(sandbox, 20000);
    std::vector<std::string> environment = {"HOME=" + sandbox.home().string(), "PATH=" + sandbox.bin().string()};
#ifdef LAUNCHER_SANITIZED
    // Without descriptors the leak check has nowhere to report; the
    // launcher's behaviour is what is tested here.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = sandbox.executable().string();
    char* argv[] = {program.data(), nullptr};
    const TreeSnapshot before = snapshotOutsideWorkspace(sandbox, pipeFits);

    TempDir root;
    int status = runConfinedWithoutDevices(program, argv, envp.data(), sandbox.root().string(), root.path().string(),
                                           pipeFits ? 0 : 2);
    if (status == -1) {
      GTEST_SKIP() << "cannot confine the launcher to a root without /dev here (" << std::strerror(errno)
                   << "; it needs the privilege to make a mount namespace)";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (pipeFits) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(readFile(tarPathOf(sandbox)) == p.tar);
      EXPECT_TRUE(readFile(sandbox.bundle() / "data") == p.data);
      auto record = sandbox.waitForOpenRecord();
      ASSERT_TRUE(record.has_value()) << "open was not started";
      EXPECT_NE(record->find("arg:" + sandbox.bundle().string() + "\n"), std::string::npos) << *record;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_FALSE(fs::exists(sandbox.workspace()));
    }
    const TreeSnapshot after = snapshotOutsideWorkspace(sandbox, pipeFits);
    EXPECT_TRUE(before == after) << describeDifferences(before, after);
  }
}

// A link that cannot be made, twice (the disk full at that moment): the
// warning is written and the rest of the archive is still made, but a
// framework without Versions/Current is a broken app with a broken
// signature, so nothing is installed and the started bundle stays, able to
// try again.
TEST(MachineFaults, ALinkThatCannotBeMadeStopsTheInstall) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed (scripts/install-dependencies.sh installs it)";
  const std::string framework = "Example.app/Contents/Frameworks/Lib.framework/";
  std::vector<Item> items = smallBundle();
  items.push_back({Item::Directory, "Example.app/Contents/Frameworks/"});
  items.push_back({Item::File, framework + "Versions/A/Lib", "library", 0755});
  items.push_back({Item::Link, framework + "Versions/Current", "A"});
  items.push_back({Item::Link, framework + "Lib", "Versions/Current/Lib"});
  Start start(tarOf(items));
  LauncherRun run = start.sandbox.run(start.underStrace({"symlinkat:error=ENOSPC:when=1..2"}));
  EXPECT_EQ(run.exitStatus, 1);
  const fs::path workspace = workspaceOf(start.sandbox);
  EXPECT_EQ(withTimingsMasked(run.standardError),
            linesText({kLauncherBanner, kPayloadLine, "tarPath: " + (workspace / "Example.tar").string(), kDecompressed,
                       "Warning: Could not create symlink " + framework + "Versions/Current -> A: error.NoSpaceLeft",
                       kUntarred, "error: NoSpaceLeft"}));
  EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
  EXPECT_FALSE(fs::exists(workspace / "backup.app"));
  // The entries after the failed link were made.
  EXPECT_FALSE(fs::exists(fs::symlink_status(workspace / framework / "Versions/Current")));
  EXPECT_EQ(fs::read_symlink(workspace / framework / "Lib"), "Versions/Current/Lib");
  EXPECT_EQ(readFile(workspace / "Example.app/Contents/Resources/data"), std::string(70000, 'd'));
}

// A call a signal interrupts (a debugger's, a library's timer) is made
// again, as reads and writes are, and the start goes on as if nothing had
// happened. strace interrupts the first such call on the named path (or the
// first at all): the swap's exchange among them, and the question for the
// executable's path.
TEST(MachineFaults, InterruptedCallsAreMadeAgain) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* call;
    std::string (*on)(const BundleSandbox&);
    int when = 1;  // which such call
  };
#ifdef LAUNCHER_SANITIZED
  // AddressSanitizer reads the executable's name once before main.
  constexpr int kLaunchersFirstReadlink = 2;
#else
  constexpr int kLaunchersFirstReadlink = 1;
#endif
  const Case cases[] = {
      {"mkdirat", [](const BundleSandbox& sandbox) { return sandbox.workspace().string(); }},
      {"newfstatat", [](const BundleSandbox& sandbox) { return sandbox.workspace().string(); }},
      {"getdents64", [](const BundleSandbox& sandbox) { return sandbox.resources().string(); }},
      {"renameat2", [](const BundleSandbox& sandbox) { return sandbox.bundle().string(); }},
      // The launcher's first readlink asks for the executable's path;
      // strace cannot name /proc/self/exe as a path of the launcher's own.
      {"readlink", [](const BundleSandbox&) { return std::string(); }, kLaunchersFirstReadlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Start start;
    std::string path = c.on(start.sandbox);
    LauncherRun run =
        start.sandbox.run(start.underStrace({std::string(c.call) + ":error=EINTR:when=" + std::to_string(c.when)},
                                            path.empty() ? std::vector<std::string>{} : std::vector{path}));
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToTheSwap(start.sandbox));
    EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
  }
}

// A home folder on a network volume may keep no locks, and flock says so
// with EINVAL or ENOLCK as well as with ENOTSUP: the start goes on without
// the lock, as it does where locks are not supported.
TEST(MachineFaults, AVolumeThatCannotLockIsUsedUnlocked) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const char* code : {"EINVAL", "ENOLCK", "EOPNOTSUPP"}) {
    SCOPED_TRACE(code);
    Start start;
    LauncherRun run = start.sandbox.run(start.underStrace({std::string("flock:error=") + code}));
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToTheSwap(start.sandbox));
    EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
  }
}

}  // namespace
}  // namespace harrowmint::testing
