#include "launcher/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/base/stage_log.h"
#include "launcher/run_report_printer.h"
#include "support/first_start.h"
#include "support/surroundings.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::BundleSandbox;
using testing::readFile;
using testing::Start;
using testing::TreeSnapshot;

struct ChildRun {
  int exitStatus = -1;
  std::string standardError;
};

// The run from a located bundle, in a child process (a run that relaunches
// ends its process), with its standard error in a file, the sandbox's
// environment, and the given answer of the system about the bundle root's
// volume in place of the one statfs would give. With seenAt, the bundle
// root and executable directory located are spelled below seenAt, as the
// canonical path of a nullfs view is, though executable's real path lies
// elsewhere.
ChildRun runLocatedInChild(const BundleSandbox& sandbox, const fs::path& executable,
                           const std::optional<platform::VolumeNames>& volume,
                           const std::optional<fs::path>& seenAt = std::nullopt) {
  const fs::path errorFile = sandbox.root() / "run-stderr";
  std::vector<std::string> environment = {"HOME=" + sandbox.home().string(), "PATH=" + sandbox.bin().string()};
  const std::string seenRoot = seenAt ? seenAt->string() : "";
  const std::string seenDirectory = seenRoot + "/Contents/MacOS";
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string executablePath = executable.string();

  pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (error < 0 || ::dup2(error, 2) < 0 || ::chdir(sandbox.root().c_str()) != 0) ::_exit(126);
    Allocator allocator;
    RunReportPrinter printer;
    auto located = locateBundleFrom(allocator, executablePath, printer);
    if (located && seenAt) {
      located->bundleRoot = seenRoot;
      located->executableDirectory = seenDirectory;
    }
    Status outcome =
        located ? runLocatedBundle(allocator, *located, volume, 0, envp.data(), printer) : located.failure();
    if (outcome) ::_exit(0);
    writeErrorLine(outcome.error());
    ::_exit(1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  ChildRun run;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.standardError = readFile(errorFile);
  return run;
}

// What macOS shows of a bundle that the Finder did not move: a read-only
// view at a random place, <mount>/d/<bundle's name>, whose root has the
// original folder's inode number. Here the view is either a link to the
// original (the same inode, as nullfs gives; the run is told the view's
// spelling, seenAt) or a copy of what the launcher reads before it looks for
// the payload (its executable and Info.plist), without the payload, so that
// only a run that turned to the original bundle can find one.
struct Translocated {
  enum Kind { LinkToTheOriginal, CopyWithoutPayload };
  Translocated(const Start& start, Kind viewKind, const std::string& named = "")
      : mount(start.sandbox.root() / "AppTranslocation/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"),
        bundle(mount / "d/Example.app"),
        mountText(mount.string()),
        original(named.empty() ? start.bundleRoot.string() : named),
        kind(viewKind) {
    if (kind == LinkToTheOriginal) {
      fs::create_directories(bundle.parent_path());
      fs::create_directory_symlink(start.bundleRoot, bundle);
      return;
    }
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(start.sandbox.contents() / "Info.plist", bundle / "Contents/Info.plist");
    fs::copy_file(start.sandbox.executable(), bundle / "Contents/MacOS/Example");
  }
  Translocated(const Translocated&) = delete;
  // What statfs gives for the view; the names point into this object.
  platform::VolumeNames volume() const { return {"nullfs", mountText, original}; }
  // The run started from the view.
  ChildRun run(const Start& start) const {
    if (kind == LinkToTheOriginal) {
      return runLocatedInChild(start.sandbox, start.sandbox.executable(), volume(), bundle);
    }
    return runLocatedInChild(start.sandbox, bundle / "Contents/MacOS/Example", volume());
  }

  const fs::path mount;
  const fs::path bundle;
  const std::string mountText;
  const std::string original;
  const Kind kind;
};

// The mount may name the original in another case than the volume spells it
// (a volume that ignores case, a path typed so); here a link whose name
// differs only in case stands for such a volume. The run then installs at
// the real spelling, which the next start locates.
TEST(RunLocatedBundle, ATranslocatedBundleIsInstalledAtItsOriginalPlace) {
  for (bool otherCase : {false, true}) {
    SCOPED_TRACE(otherCase ? "the original named in another case" : "the original named as it is spelled");
    Start start;
    fs::remove(start.sandbox.bin() / "open");
    start.sandbox.installRecordingOpen();
    std::string named;
    if (otherCase) {
      fs::create_directory_symlink(start.sandbox.root() / "Applications", start.sandbox.root() / "applications");
      named = (start.sandbox.root() / "applications/Example.app").string();
    }
    Translocated view(start, Translocated::LinkToTheOriginal, named);
    const TreeSnapshot viewBefore = testing::snapshotTree(view.mount, {});

    ChildRun run = view.run(start);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    // The original place is taken before the payload is looked for.
    std::string expected = testing::linesUpToTheSwap(start.sandbox);
    expected = "originalBundlePath: " + start.bundleRoot.string() + "\n" + expected.substr(expected.find('\n') + 1);
    EXPECT_EQ(testing::withTimingsMasked(run.standardError), expected);

    // Installed where the user put the app, the started bundle kept as
    // backup.app, open started on the original path; the view untouched.
    EXPECT_EQ(testing::treeOf(start.bundleRoot), testing::smallBundleInstalled());
    const fs::path backup = testing::workspaceOf(start.sandbox) / "backup.app";
    EXPECT_EQ(testing::snapshotTree(backup, {}), start.started);
    auto record = start.sandbox.waitForOpenRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->substr(0, record->find('\n')), "arg:" + start.bundleRoot.string());
    EXPECT_EQ(testing::snapshotTree(view.mount, {}), viewBefore);
  }
}

// Any other answer leaves the bundle root where the launcher runs: the view,
// which holds no payload, so the run ends at the payload search having
// changed nothing.
TEST(RunLocatedBundle, AnyOtherVolumeLeavesTheBundleRootAsItIs) {
  struct Case {
    const char* what;
    bool statfsFailed;
    std::string type;
    std::string from;  // "" for the original
  };
  const Case cases[] = {
      {"statfs failed (and every Linux answer)", true, "", ""},
      {"another volume type", false, "apfs", ""},
      {"another app's original", false, "nullfs", "/Users/ann/Downloads/Other.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start start;
    Translocated view(start, Translocated::CopyWithoutPayload);
    const std::string from = c.from.empty() ? view.original : c.from;
    std::optional<platform::VolumeNames> volume;
    if (!c.statfsFailed) volume = platform::VolumeNames{c.type, view.mountText, from};
    const TreeSnapshot before = testing::everything(start.sandbox);

    ChildRun run = runLocatedInChild(start.sandbox, view.bundle / "Contents/MacOS/Example", volume);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, "error: FileNotFound\n");
    TreeSnapshot after = testing::everything(start.sandbox);
    after.erase("run-stderr");
    EXPECT_EQ(after, before);
  }
}

// The original a mount names is trusted only when it is what the view
// shows: it exists, is a folder, is spelled as its own real path, and has
// the view's inode number. Otherwise the run stays in the view, and the
// original (which the run would install over, and whose workspace it would
// remove) is left as it was.
TEST(RunLocatedBundle, AnOriginalThatIsNotTheViewsIsNotTaken) {
  struct Case {
    const char* what;
    Translocated::Kind view;
    std::string original;  // below the sandbox root; "" for the bundle's own path
    int exitStatus;        // of the run that stays in the view
  };
  const Case cases[] = {
      // The view is the original, but the name reaches it through a link.
      {"a linked spelling", Translocated::LinkToTheOriginal, "linked/Applications/Example.app", 0},
      {"a missing original", Translocated::LinkToTheOriginal, "Applications/Missing/Example.app", 0},
      {"another inode", Translocated::CopyWithoutPayload, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start start;
    fs::create_directory_symlink(start.sandbox.root(), start.sandbox.root() / "linked");
    const std::string original = c.original.empty() ? "" : (start.sandbox.root() / c.original).string();
    Translocated view(start, c.view, original);

    ChildRun run = view.run(start);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.standardError;
    EXPECT_EQ(run.standardError.find("originalBundlePath"), std::string::npos) << run.standardError;
    EXPECT_EQ(testing::snapshotTree(start.bundleRoot, {}), start.started);
  }
}

}  // namespace
}  // namespace harrowmint
