/*
 * Exercises swapBundle on real directories: each test builds an application folder with a running
 * bundle and a workspace with candidate bundles, swaps them, and checks the returned status, the
 * line written to standard error and the resulting trees. A swap that is refused must leave every
 * snapshotted tree as it was, so the snapshots are taken after the scene is complete and before
 * the swap. The capture of standard error likewise has to begin before the swap, because the
 * printer writes during it.
 */
#include "install/swap_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/base/error_name.h"
#include "launcher/base/file_calls.h"
#include "launcher/run_report_printer.h"
#include "support/bundle_items.h"
#include "support/captured_stderr.h"
#include "support/surroundings.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::CapturedStandardError;
using testing::listingOrder;
using testing::readFile;
using testing::snapshotTree;
using testing::TempDir;
using testing::TreeSnapshot;
using testing::writeFile;

// Two equal snapshots mean nothing was moved, added or removed.
TreeSnapshot snapshot(const fs::path& root) { return snapshotTree(root, {}); }

// The marker goes into both files, so snapshots of two bundles differ whenever their markers do,
// which is how the tests tell which bundle ended up where.
void makeBundle(const fs::path& bundle, const std::string& marker) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  writeFile(bundle / "Contents" / "Info.plist", "<plist>" + marker + "</plist>");
  writeFile(bundle / "Contents" / "MacOS" / "Example", "executable of " + marker);
}

// An application folder holding the running bundle, and a workspace.
struct SwapScene {
  // Two parents let a test put the bundle and the workspace on different file systems, or lengthen
  // only the workspace path; most tests pass the same folder twice.
  explicit SwapScene(const fs::path& applicationsParent, const fs::path& workspaceParent)
      : applications(applicationsParent / "Applications"),
        bundleRoot(applications / "Example.app"),
        workspace(workspaceParent / "self-extraction") {
    makeBundle(bundleRoot, "running");
    fs::create_directories(workspace);
    writeFile(workspace / "Example.tar", "tar bytes");
  }
  Status swap() {
    Allocator allocator;
    RunReportPrinter printer;
    return swapBundle(allocator, bundleRoot.string(), workspace.string(), "", printer);
  }
  // Members are initialized in this order, and bundleRoot is built from applications, so
  // applications must stay declared first.
  fs::path applications;
  fs::path bundleRoot;
  fs::path workspace;
};

TEST(SwapBundle, MovesTheRunningBundleAsideAndTheUnpackedOneIntoItsPlace) {
  TempDir temp;
  SwapScene scene(temp.path(), temp.path());
  makeBundle(scene.workspace / "Unpacked.app", "unpacked");
  writeFile(scene.workspace / "README.txt", "other entry");
  // Both trees are recorded under their old paths, since after the swap each is expected at the
  // other end: the unpacked one at bundleRoot, the running one at backup.app.
  auto running = snapshot(scene.bundleRoot);
  auto unpacked = snapshot(scene.workspace / "Unpacked.app");

  CapturedStandardError captured;
  Status swapped = scene.swap();
  ASSERT_TRUE(swapped.ok()) << errorNameText(swapped.error());
  EXPECT_EQ(captured.text(), "bundleFileName: Unpacked.app\n");
  // The installed bundle takes the running bundle's name.
  EXPECT_EQ(snapshot(scene.bundleRoot), unpacked);
  EXPECT_EQ(snapshot(scene.workspace / "backup.app"), running);
  EXPECT_FALSE(fs::exists(scene.workspace / "Unpacked.app"));
  EXPECT_EQ(readFile(scene.workspace / "Example.tar"), "tar bytes");
  EXPECT_EQ(readFile(scene.workspace / "README.txt"), "other entry");
  // Neither the old bundle nor a leftover under another name may remain beside the installed one.
  EXPECT_EQ(listingOrder(scene.applications), std::vector<std::string>{"Example.app"});
}

TEST(SwapBundle, InstallsTheFirstBundleInListingOrderAndLeavesTheOthers) {
  TempDir temp;
  SwapScene scene(temp.path(), temp.path());
  for (std::string name : {"One.app", "Two.app", "Three.app", "Four.app"}) {
    makeBundle(scene.workspace / name, name);
  }
  // Listing order depends on the file system, not on names or creation order, so the expected
  // bundle is read from the directory itself; Example.tar is skipped for its ending.
  std::string first;
  for (auto& name : listingOrder(scene.workspace)) {
    if (name.ends_with(".app")) {
      first = name;
      break;
    }
  }
  // Must be taken now, because the swap moves this folder out of the workspace.
  auto chosen = snapshot(scene.workspace / first);

  CapturedStandardError captured;
  ASSERT_TRUE(scene.swap().ok());
  EXPECT_EQ(captured.text(), "bundleFileName: " + first + "\n");
  EXPECT_EQ(snapshot(scene.bundleRoot), chosen);
  for (std::string name : {"One.app", "Two.app", "Three.app", "Four.app"}) {
    EXPECT_EQ(fs::exists(scene.workspace / name), name != first) << name;
  }
}

TEST(SwapBundle, WithoutABundleAtTheTopLevelMovesNothingAndWritesNoLine) {
  TempDir temp;
  SwapScene scene(temp.path(), temp.path());
  // A bundle one level down, and names that only look like bundles.
  makeBundle(scene.workspace / "Folder" / "Nested.app", "nested");
  // Each decoy fails differently: a plain file whose whole name is the extension, a name that goes
  // on after .app, and a folder without the dot.
  writeFile(scene.workspace / ".app", "hidden file named like the extension");
  writeFile(scene.workspace / "Example.app.zst", "wrong extension");
  fs::create_directories(scene.workspace / "app");
  auto before = snapshot(temp.path());

  CapturedStandardError captured;
  Status swapped = scene.swap();
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(errorNameText(swapped.error()), "FileNotFound");
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(snapshot(temp.path()), before);
}

TEST(SwapBundle, AnArchiveHoldingItsOwnBackupBundleMovesNothing) {
  TempDir temp;
  SwapScene scene(temp.path(), temp.path());
  makeBundle(scene.workspace / "Unpacked.app", "unpacked");
  makeBundle(scene.workspace / "backup.app", "shipped backup");
  auto before = snapshot(temp.path());

  CapturedStandardError captured;
  Status swapped = scene.swap();
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(errorNameText(swapped.error()), "PathAlreadyExists");
  // Either bundle may be listed first, so only the start of the line is fixed. The error is the
  // same both ways: Unpacked.app finds its backup place taken, and backup.app is refused as a
  // choice.
  EXPECT_TRUE(captured.text().starts_with("bundleFileName: "));
  EXPECT_EQ(snapshot(temp.path()), before);
}

TEST(SwapBundle, ABackupBundleChosenAsTheBundleIsRefused) {
  // Renamed onto and straight back, it would install nothing and report
  // success, and the relaunched old bundle would unpack itself again. The
  // name is judged without regard to ASCII case, as the default macOS
  // volume takes it. An empty backup.app is no bundle, and is passed over as
  // any empty folder.
  struct Case {
    std::string name;
    bool empty;
  };
  const Case cases[] = {
      {"backup.app", false}, {"Backup.app", false}, {"BACKUP.app", false}, {"bAcKuP.app", false}, {"backup.app", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.empty ? ", empty" : ""));
    TempDir temp;
    SwapScene scene(temp.path(), temp.path());
    fs::create_directories(scene.workspace / c.name);
    if (!c.empty) testing::writeFile(scene.workspace / c.name / "Contents/Info.plist", "<plist/>");
    auto before = snapshot(temp.path());

    CapturedStandardError captured;
    Status swapped = scene.swap();
    ASSERT_FALSE(swapped.ok());
    // In the empty case the workspace holds no other bundle, so passing the folder over ends in
    // FileNotFound with no line written.
    EXPECT_EQ(errorNameText(swapped.error()), c.empty ? "FileNotFound" : "PathAlreadyExists");
    EXPECT_EQ(captured.text(), c.empty ? "" : "bundleFileName: " + c.name + "\n");
    EXPECT_EQ(snapshot(temp.path()), before);
  }
}

// A path of exactly length bytes made of existing directories below base.
fs::path deepDirectory(const fs::path& base, size_t length) {
  std::string path = base.string();
  while (path.size() < length) {
    // One byte is set aside for the slash, and the loop condition keeps the subtraction from
    // wrapping. From 20 bytes to 500, the pieces are 200, 200 and 77: 20 + 201 + 201 + 78 = 500.
    size_t piece = std::min<size_t>(200, length - path.size() - 1);
    // From 20 bytes to 222, the first round reaches 221 and leaves room for a slash but no name,
    // so the last name grows to 201 bytes and a sibling folder is created.
    if (piece == 0) {  // one byte left: lengthen the previous piece instead
      path += "x";
      fs::create_directories(path);
      break;
    }
    path.append("/").append(piece, 'd');
    fs::create_directories(path);
  }
  return path;
}

TEST(SwapBundle, ABackupPathOverTheLimitIsRefusedBeforeAnyRename) {
  TempDir temp;
  // workspace + "/backup.app" is 1024 bytes; workspace + "/A.app" still fits.
  fs::path workspaceParent = deepDirectory(temp.path(), 1024 - 11 - std::string("/self-extraction").size());
  SwapScene scene(temp.path(), workspaceParent);
  // The parent has 997 bytes and the workspace 1013, so the backup path has 1013 + 11 = 1024 while
  // the path of A.app has 1013 + 6 = 1019. Only the backup path can cause the refusal.
  ASSERT_EQ(scene.workspace.string().size() + std::string("/backup.app").size(), 1024u);
  makeBundle(scene.workspace / "A.app", "unpacked");
  auto before = snapshot(temp.path());

  CapturedStandardError captured;
  Status swapped = scene.swap();
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(errorNameText(swapped.error()), "NameTooLong");
  // The choice is announced before the backup path is refused, so the line appears although
  // nothing moves.
  EXPECT_EQ(captured.text(), "bundleFileName: A.app\n");
  EXPECT_EQ(snapshot(temp.path()), before);
}

TEST(SwapBundle, ABundleOnAnotherFileSystemThanTheWorkspaceMovesNothing) {
  struct stat shm, tmp;
  TempDir temp;
  if (stat("/dev/shm", &shm) != 0 || stat(temp.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
  }
  std::string pattern = "/dev/shm/harrowmint-swap-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path other = pattern;
  {
    SwapScene scene(other, temp.path());
    makeBundle(scene.workspace / "Unpacked.app", "unpacked");
    auto bundleBefore = snapshot(other);
    auto workspaceBefore = snapshot(temp.path());

    CapturedStandardError captured;
    Status swapped = scene.swap();
    // A failed EXPECT lets the test continue to the removal below, where a failed ASSERT would
    // return and leave the folder in /dev/shm.
    EXPECT_FALSE(swapped.ok());
    EXPECT_EQ(errorNameText(swapped.error()), "RenameAcrossMountPoints");
    EXPECT_EQ(captured.text(), "bundleFileName: Unpacked.app\n");
    EXPECT_EQ(snapshot(other), bundleBefore);
    EXPECT_EQ(snapshot(temp.path()), workspaceBefore);
  }
  // TempDir covers only the workspace side, so this folder has to be removed by hand.
  fs::remove_all(other);
}

TEST(SwapBundle, ABundleWhoseFolderTheUserMayNotWriteMovesNothing) {
  constexpr uid_t kNobody = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the swap as another user";
  TempDir temp;
  // The other user needs search permission on the temporary folder to reach anything below it.
  fs::permissions(temp.path(), fs::perms(0755));
  SwapScene scene(temp.path(), temp.path());
  makeBundle(scene.workspace / "Unpacked.app", "unpacked");
  // The workspace belongs to the user; only the bundle's folder is closed.
  for (auto& entry : fs::recursive_directory_iterator(scene.workspace)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  // The iterator visits only what lies below the workspace, so the folder itself needs its own
  // call; without it, renames inside it would be denied too.
  ASSERT_EQ(chown(scene.workspace.c_str(), kNobody, kNobody), 0);
  auto before = snapshot(temp.path());

  int output[2];
  ASSERT_EQ(pipe(output), 0);
  // Dropping root cannot be undone within a process, so a child does it and the parent keeps the
  // rights to inspect and delete the tree.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The printer's line and the result line share one pipe, so the parent can check their order
    // as a single text.
    dup2(output[1], 2);
    // The group is changed first, since the process may no longer do so once it has given up root.
    // Exit code 3 marks a failure here and trips the status check in the parent.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    Status swapped = scene.swap();
    std::string result = "result: " + std::string(swapped.ok() ? "ok" : errorNameText(swapped.error())) + "\n";
    (void)writeAll(2, result);
    // _exit skips destructors, so the child does not delete the temporary folder that the parent
    // still needs.
    _exit(0);
  }
  // The read loop ends only when no write end is open; the parent's own copy would keep it waiting
  // forever.
  close(output[1]);
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  close(output[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "bundleFileName: Unpacked.app\nresult: AccessDenied\n");
  EXPECT_EQ(snapshot(temp.path()), before);
}

}  // namespace
}  // namespace harrowmint
