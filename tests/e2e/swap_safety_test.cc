// The swap and the lock through the built launcher: faults and kills inside
// the swap, injected into single system calls with strace, a swap path too
// long to hand over, and starts that overlap.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bundle_items.h"
#include "support/bundle_sandbox.h"
#include "support/first_start.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

// Where the swap ends, whatever fails or ends it: the bundle root is never
// empty, and a failure leaves it as it was started.
TEST(SwapFaults, TheBundleRootIsNeverEmpty) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed (scripts/install-dependencies.sh installs it)";
  enum Outcome { NothingMoved, Installed, InstalledButNotBackedUp };
  struct Case {
    const char* label;
    std::vector<std::string> injections;
    int exitStatus;
    std::string lastLine;  // after the bundleFileName line; empty for none
    Outcome outcome;
  };
  const Case cases[] = {
      {"the exchange fails", {"renameat2:error=ENOSPC"}, 1, "error: NoSpaceLeft", NothingMoved},
      {"the move to backup.app fails after the exchange", {"rename:error=EIO"}, 1, "error: Unexpected", NothingMoved},
      {"killed at the exchange", {"renameat2:error=EIO:signal=SIGKILL"}, 128 + 9, "", NothingMoved},
      {"killed between the exchange and the move to backup.app",
       {"rename:error=EIO:signal=SIGKILL"},
       128 + 9,
       "",
       InstalledButNotBackedUp},
      {"no exchange on this file system: two renames", {"renameat2:error=EINVAL"}, 0, "", Installed},
      {"no exchange, and the second rename fails",
       {"renameat2:error=EINVAL", "rename:error=ENOSPC:when=2"},
       1,
       "error: NoSpaceLeft",
       NothingMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start;
    LauncherRun run = start.sandbox.run(start.underStrace(c.injections));
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(withTimingsMasked(run.standardError),
              linesUpToTheSwap(start.sandbox) + (c.lastLine.empty() ? "" : c.lastLine + "\n"));
    const fs::path workspace = workspaceOf(start.sandbox);
    switch (c.outcome) {
      case NothingMoved:
        EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
        EXPECT_EQ(treeOf(workspace / "Example.app"), smallBundleInstalled());
        EXPECT_FALSE(fs::exists(workspace / "backup.app"));
        break;
      case Installed:
        EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
        EXPECT_EQ(snapshotTree(workspace / "backup.app", {}), start.started);
        EXPECT_FALSE(fs::exists(workspace / "Example.app"));
        break;
      case InstalledButNotBackedUp:
        EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
        EXPECT_EQ(snapshotTree(workspace / "Example.app", {}), start.started);
        break;
    }
  }
}

// Before anything moves, every path of the swap must fit: a bundle name that
// makes the new bundle path 1024 bytes long while the backup path fits.
TEST(SwapFaults, APathTooLongForTheSwapMovesNothing) {
  const std::string bundleName = "Example-with-a-longer-name.app";
  Start start(smallBundleArchive(bundleName));
  // A home deep enough that workspace + "/" + bundleName is 1024 bytes.
  const std::string tail = "/Library/Application Support/com.example.app/Example/self-extraction";
  fs::path home = fs::canonical(start.sandbox.root()) / "h";
  while (home.string().size() + tail.size() + 1 + bundleName.size() < 1024 - 60) home /= std::string(50, 'h');
  home /= std::string(1024 - (home.string().size() + 1 + tail.size() + 1 + bundleName.size()), 'h');
  fs::create_directories(home);
  const fs::path workspace = home.string() + tail;
  ASSERT_EQ((workspace / bundleName).string().size(), 1024u);

  RunOptions options;
  options.environment = std::vector<std::string>{"HOME=" + home.string(), "PATH=" + start.sandbox.bin().string()};
  LauncherRun run = start.sandbox.run(options);
  EXPECT_EQ(run.exitStatus, 1);
  auto lines = linesOf(run.standardError);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "bundleFileName: " + bundleName);
  EXPECT_EQ(lines.back(), "error: NameTooLong");
  EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
  EXPECT_TRUE(fs::is_directory(workspace / bundleName / "Contents"));
  EXPECT_FALSE(fs::exists(workspace / "backup.app"));
}

// Another start holds the lock: this one ends before it changes anything.
TEST(OneStartAtATime, AStartThatFindsTheLockTakenChangesNothing) {
  Start start;
  const fs::path workspace = workspaceOf(start.sandbox);
  fs::create_directories(workspace / "earlier");
  writeFile(workspace / "earlier/file", "an earlier start's");
  const TreeSnapshot before = everything(start.sandbox);

  int held = open(dataDirectoryOf(start.sandbox).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  LauncherRun run = start.sandbox.run();
  close(held);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardError, kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: WouldBlock\n");
  EXPECT_EQ(everything(start.sandbox), before);

  // Once the lock is free again, the next start goes through.
  LauncherRun next = start.sandbox.run();
  EXPECT_EQ(next.exitStatus, 0) << next.standardError;
  EXPECT_FALSE(fs::exists(workspace / "earlier"));
}

// Two real starts of one bundle at once: the first, slowed down in its swap,
// holds the lock; the second ends at once and the first installs everything.
TEST(OneStartAtATime, TwoOverlappingStartsInstallOnce) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed (scripts/install-dependencies.sh installs it)";
  Start start;
  RunOptions slow = start.underStrace({"renameat2:delay_enter=3000000"});
  LauncherRun first;
  std::thread firstStart([&] { first = start.sandbox.run(slow); });

  // The first start holds the lock once this process cannot take it.
  const fs::path dataDirectory = dataDirectoryOf(start.sandbox);
  bool taken = false;
  for (int attempt = 0; attempt < 6000 && !taken; ++attempt) {
    int probe = open(dataDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe >= 0) {
      taken = flock(probe, LOCK_EX | LOCK_NB) != 0;
      close(probe);
    }
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RunOptions secondOptions;
  secondOptions.outputName = "second";
  LauncherRun second = start.sandbox.run(secondOptions);
  firstStart.join();
  ASSERT_TRUE(taken) << "the first start never held the lock";

  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.standardError, kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: WouldBlock\n");
  EXPECT_EQ(first.exitStatus, 0) << first.standardError;
  EXPECT_EQ(withTimingsMasked(first.standardError), linesUpToTheSwap(start.sandbox));
  EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
  EXPECT_EQ(snapshotTree(workspaceOf(start.sandbox) / "backup.app", {}), start.started);
}

// The id of the process whose executable is the file at path, or 0.
pid_t processRunning(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == path && !error) {
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
  }
  return 0;
}

// Whether process holds a descriptor of the file at path.
bool holdsOpen(pid_t process, const fs::path& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(process) / "fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == path && !unreadable) return true;
  }
  return false;
}

// A start that located its bundle, held there while another start installs
// (strace stops it right after its open of Info.plist), finds the installed
// app at its bundle root once it goes on, and the lock free. The app ships a
// compressed resource that would pass for a payload, and the workspace now
// holds the bundle the user started, as backup.app. The held start must see
// that its bundle root is no longer the bundle it was started from and end
// without removing or making anything.
TEST(OneStartAtATime, AStartHeldWhileAnotherInstallsChangesNothing) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed (scripts/install-dependencies.sh installs it)";
  std::vector<Item> items = smallBundle();
  items.push_back({Item::File, "Example.app/Contents/Resources/Sounds.zst", zstdCompress("not an archive"), 0644});
  Start start(tarOf(items));
  const fs::path executable = start.sandbox.executable();
  const fs::path plist = start.bundleRoot / "Contents/Info.plist";
  RunOptions heldOptions = start.underStrace({"openat:signal=SIGSTOP:when=1"}, {plist.string()});
  heldOptions.outputName = "held";
  LauncherRun first;
  std::thread heldStart([&] { first = start.sandbox.run(heldOptions); });

  // Once its Info.plist is open, the stop is on its way: strace delivers it
  // as that call returns, and the start reads nothing before it goes on.
  pid_t held = 0;
  bool holding = false;
  for (int attempt = 0; attempt < 60000 && !holding; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held = processRunning(executable);
    holding = held != 0 && holdsOpen(held, plist);
  }
  RunOptions secondOptions;
  secondOptions.outputName = "second";
  LauncherRun second = start.sandbox.run(secondOptions);
  TreeSnapshot installed = everything(start.sandbox);
  if (held != 0) ::kill(held, SIGCONT);
  heldStart.join();
  ASSERT_TRUE(holding) << "the first start was never held";

  EXPECT_EQ(second.exitStatus, 0) << second.standardError;
  EXPECT_EQ(first.exitStatus, 1);
  EXPECT_EQ(first.standardError, kLauncherBanner + "\ncompressedBundleFileName: Sounds.zst\nerror: SharingViolation\n");
  TreeSnapshot after = everything(start.sandbox);
  for (const char* record : {"held-stderr", "held-stdout"}) {
    installed.erase(record);
    after.erase(record);
  }
  EXPECT_TRUE(after == installed) << describeDifferences(installed, after);
  EXPECT_EQ(snapshotTree(workspaceOf(start.sandbox) / "backup.app", {}), start.started);
}

}  // namespace
}  // namespace harrowmint::testing
