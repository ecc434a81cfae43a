// First starts that must not lose the app or install a broken one, through
// the built launcher: faults and kills inside the swap (injected into single
// system calls with strace), overlapping starts, a start of the kept
// backup.app, damaged content, a tar file named like a bundle, identities
// that climb out of Application Support, and a payload that is a FIFO.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "Harrowmint self-extractor v1.3 starting...";
constexpr const char* kStrace = "/usr/bin/strace";

// A small bundle: enough to tell a whole install from the started bundle.
std::string bundleArchive(const std::string& top = "Example.app") {
  return TarBuilder()
      .directory(top + "/")
      .directory(top + "/Contents/")
      .file(top + "/Contents/Info.plist", "<plist>the installed app</plist>\n")
      .directory(top + "/Contents/MacOS/")
      .file(top + "/Contents/MacOS/Example", "#!/bin/sh\necho installed\n", 0755)
      .directory(top + "/Contents/Resources/")
      .file(top + "/Contents/Resources/data", std::string(70000, 'd'))
      .end()
      .bytes();
}

// Kind, permission bits and content of every entry below root: what the
// archive above decides, without the times of the files it made.
std::map<std::string, std::string> contentTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::is_directory(root)) return tree;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat status;
    lstat(entry.path().c_str(), &status);
    std::string kind = S_ISDIR(status.st_mode) ? "dir " : "file ";
    tree[entry.path().lexically_relative(root).string()] =
        kind + std::to_string(status.st_mode & 07777) + (S_ISREG(status.st_mode) ? " " + readFile(entry.path()) : "");
  }
  return tree;
}

std::map<std::string, std::string> installedTree() {
  const std::string plist = "<plist>the installed app</plist>\n";
  return {
      {"Contents", "dir 493"},
      {"Contents/Info.plist", "file 420 " + plist},
      {"Contents/MacOS", "dir 493"},
      {"Contents/MacOS/Example", "file 493 #!/bin/sh\necho installed\n"},
      {"Contents/Resources", "dir 493"},
      {"Contents/Resources/data", "file 420 " + std::string(70000, 'd')},
  };
}

fs::path workspaceOf(const BundleSandbox& sandbox) {
  return fs::canonical(sandbox.home()) / "Library/Application Support/com.example.app/Example/self-extraction";
}

// The lines of a start that reached the swap, timings masked.
std::string linesUpToTheSwap(const BundleSandbox& sandbox, const std::string& bundleFileName = "Example.app",
                             const std::string& payloadName = "Example.tar.zst") {
  std::string tarName = payloadName.substr(0, payloadName.rfind('.'));
  return kBanner + "\ncompressedBundleFileName: " + payloadName + "\ntarPath: " +
         (workspaceOf(sandbox) / tarName).string() +
         "\nTime taken to decompress: N ns\nTime taken to untar: N ns\nbundleFileName: " + bundleFileName + "\n";
}

// The sandbox as a whole, but for the records of the runs.
TreeSnapshot everything(const BundleSandbox& sandbox) {
  return snapshotTree(fs::canonical(sandbox.root()), {"launcher-stderr", "launcher-stdout"});
}

// A sandbox whose bundle carries bundleArchive(), ready to start; `open` is a
// program that does nothing.
struct Start {
  explicit Start(const std::string& archive = bundleArchive())
      : Start(zstdCompress(archive), "Example.tar.zst") {}
  Start(const std::string& payload, const std::string& payloadName) {
    sandbox.writeStandardInfoPlist();
    sandbox.writePayload(payload, payloadName);
    fs::create_symlink("/bin/true", sandbox.bin() / "open");
    bundleRoot = fs::canonical(sandbox.bundle());
    started = snapshotTree(bundleRoot, {});
  }
  // The launcher under strace, which injects the given faults.
  RunOptions underStrace(const std::vector<std::string>& injections) const {
    RunOptions options;
    options.executable = kStrace;
    options.arguments = {"-qq", "-o", "/dev/null"};
    for (const std::string& injection : injections) {
      options.arguments.push_back("-e");
      options.arguments.push_back("inject=" + injection);
    }
    options.arguments.push_back(sandbox.executable().string());
#ifdef LAUNCHER_SANITIZED
    // The leak check cannot run under ptrace; the launcher's behaviour is
    // what is tested here.
    options.extraEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};
#endif
    return options;
  }
  BundleSandbox sandbox;
  fs::path bundleRoot;
  TreeSnapshot started;
};

bool haveStrace() { return access(kStrace, X_OK) == 0; }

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
      {"the move to backup.app fails after the exchange", {"rename:error=EIO"}, 1, "error: Unexpected",
       NothingMoved},
      {"killed at the exchange", {"renameat2:error=EIO:signal=SIGKILL"}, 128 + 9, "", NothingMoved},
      {"killed between the exchange and the move to backup.app", {"rename:error=EIO:signal=SIGKILL"}, 128 + 9, "",
       InstalledButNotBackedUp},
      {"no exchange on this file system: two renames", {"renameat2:error=EINVAL"}, 0, "", Installed},
      {"no exchange, and the second rename fails", {"renameat2:error=EINVAL", "rename:error=ENOSPC:when=2"}, 1,
       "error: NoSpaceLeft", NothingMoved},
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
        EXPECT_EQ(contentTree(workspace / "Example.app"), installedTree());
        EXPECT_FALSE(fs::exists(workspace / "backup.app"));
        break;
      case Installed:
        EXPECT_EQ(contentTree(start.bundleRoot), installedTree());
        EXPECT_EQ(snapshotTree(workspace / "backup.app", {}), start.started);
        EXPECT_FALSE(fs::exists(workspace / "Example.app"));
        break;
      case InstalledButNotBackedUp:
        EXPECT_EQ(contentTree(start.bundleRoot), installedTree());
        EXPECT_EQ(snapshotTree(workspace / "Example.app", {}), start.started);
        break;
    }
  }
}

// Before anything moves, every path of the swap must fit: a bundle name that
// makes the new bundle path 1024 bytes long while the backup path fits.
TEST(SwapFaults, APathTooLongForTheSwapMovesNothing) {
  const std::string bundleName = "Example-with-a-longer-name.app";
  Start start(bundleArchive(bundleName));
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

fs::path dataDirectoryOf(const BundleSandbox& sandbox) { return workspaceOf(sandbox).parent_path(); }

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
  EXPECT_EQ(run.standardError, kBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: WouldBlock\n");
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
  EXPECT_EQ(second.standardError, kBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: WouldBlock\n");
  EXPECT_EQ(first.exitStatus, 0) << first.standardError;
  EXPECT_EQ(withTimingsMasked(first.standardError), linesUpToTheSwap(start.sandbox));
  EXPECT_EQ(contentTree(start.bundleRoot), installedTree());
  EXPECT_EQ(snapshotTree(workspaceOf(start.sandbox) / "backup.app", {}), start.started);
}

// The kept backup.app is where a user finds the old bundle; started from
// there, the launcher would remove the workspace it runs from.
TEST(StartFromTheWorkspace, TheKeptBackupIsRefusedAndNothingChanges) {
  Start start;
  LauncherRun first = start.sandbox.run();
  ASSERT_EQ(first.exitStatus, 0) << first.standardError;
  const fs::path backup = workspaceOf(start.sandbox) / "backup.app";
  const TreeSnapshot before = everything(start.sandbox);

  RunOptions options;
  options.executable = backup / "Contents/MacOS/Example";
  LauncherRun run = start.sandbox.run(options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardError,
            kBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: CannotDeleteRootDirectory\n");
  EXPECT_EQ(everything(start.sandbox), before);
}

// A frame of stored blocks with the checksum of its content, as libzstd
// computes it (the low 32 bits of XXH64 end each of its frames).
std::string storedFrame(const std::string& content, const std::string& checksumOf) {
  std::string frame = zstdFrameHeader(0x04, "\x88");
  for (size_t at = 0; at < content.size(); at += 100000) {
    frame += zstdRawBlock(content.substr(at, 100000), at + 100000 >= content.size());
  }
  std::string reference = zstdCompress(checksumOf, {.checksum = true});
  return frame + reference.substr(reference.size() - 4);
}

TEST(ContentChecksum, ADamagedStoredBlockIsNeverInstalled) {
  const std::string archive = bundleArchive();
  std::string damaged = archive;
  size_t at = damaged.find(std::string(100, 'd'));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 50] = 'e';
  struct Case {
    const char* label;
    std::string payload;
    std::string error;  // empty: installed
  };
  const Case cases[] = {
      {"the right checksum", storedFrame(archive, archive), ""},
      {"a flipped byte in a stored block", storedFrame(damaged, archive), "ChecksumFailure"},
      {"a wrong checksum field", storedFrame(archive, damaged), "ChecksumFailure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start(c.payload, "Example.tar.zst");
    LauncherRun run = start.sandbox.run();
    const fs::path workspace = workspaceOf(start.sandbox);
    if (c.error.empty()) {
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToTheSwap(start.sandbox));
      EXPECT_EQ(contentTree(start.bundleRoot), installedTree());
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, kBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " +
                                     (workspace / "Example.tar").string() + "\nerror: " + c.error + "\n");
    EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
    std::vector<std::string> entries;
    for (auto& entry : fs::directory_iterator(workspace)) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"Example.tar"});
  }
}

// A payload named <X>.app.zst decompresses to a tar file named <X>.app; the
// search for the bundle passes over it, wherever the listing puts it.
TEST(OnlyTheArchivesBundle, ATarFileNamedLikeABundleIsNeverInstalled) {
  struct Case {
    std::string payloadName;
    std::string bundleName;  // the archive's bundle, never the tar file's name
  };
  const Case cases[] = {
      {"A.app.zst", "Installed.app"},      {"Example.app.zst", "Installed.app"}, {"Installed.app.zst", "Other.app"},
      {"Z.app.zst", "Installed.app"},      {"zzzz-last.app.zst", "Installed.app"}, {"0.app.zst", "Installed.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payloadName);
    Start start(zstdCompress(bundleArchive(c.bundleName)), c.payloadName);
    LauncherRun run = start.sandbox.run();
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToTheSwap(start.sandbox, c.bundleName, c.payloadName));
    EXPECT_EQ(contentTree(start.bundleRoot), installedTree());
    const fs::path tarFile = workspaceOf(start.sandbox) / c.payloadName.substr(0, c.payloadName.size() - 4);
    EXPECT_TRUE(fs::is_regular_file(tarFile));
  }
}

TEST(OnlyTheArchivesBundle, ABackupBundleInAnyCaseIsRefused) {
  for (const std::string name : {"backup.app", "Backup.app", "BACKUP.app", "bAcKuP.app"}) {
    SCOPED_TRACE(name);
    Start start(bundleArchive(name));
    LauncherRun run = start.sandbox.run();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withTimingsMasked(run.standardError),
              linesUpToTheSwap(start.sandbox, name) + "error: PathAlreadyExists\n");
    EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
  }
}

// An identity is a pair of folder names below Application Support; with a
// ".." in either, the workspace (and what the next start removes) would lie
// anywhere. The folder such a value would name is watched.
TEST(IdentityWithinApplicationSupport, ParentComponentsAreRefused) {
  struct Case {
    std::string identifier;
    std::string name;
    std::string aimsAt;  // below the sandbox root
  };
  const Case cases[] = {
      {"../../../victim", "Example", "victim/Example"},
      {"com.example.app", "../../../../victim", "victim"},
      {"com.example.app/../../..", "victim", "home/victim"},
      {"..", "..", "home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier + " / " + c.name);
    Start start;
    start.sandbox.writeStandardInfoPlist(c.identifier, c.name);
    fs::create_directories(start.sandbox.home() / "Library/Application Support");
    const fs::path aimed = start.sandbox.root() / c.aimsAt / "self-extraction";
    fs::create_directories(aimed);
    writeFile(aimed / "precious", "kept");
    const TreeSnapshot before = everything(start.sandbox);

    LauncherRun run = start.sandbox.run();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, kBanner + "\nerror: BadPathName\n");
    EXPECT_EQ(everything(start.sandbox), before);
  }
}

// Opening a FIFO for reading waits for a writer; the payload's open must not.
TEST(PayloadThatIsAFifo, EndsWithANamedError) {
  struct Case {
    const char* label;
    bool heldOpenByAWriter;
    std::string ending;
  };
  const Case cases[] = {
      // No writer: the payload is empty, and so is the archive.
      {"without a writer", false, "Time taken to decompress: N ns\nTime taken to untar: N ns\nerror: FileNotFound\n"},
      // A writer that sends nothing: the read cannot wait either.
      {"with a silent writer", true, "error: MalformedFrame\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start;
    const fs::path payload = start.sandbox.resources() / "Example.tar.zst";
    fs::remove(payload);
    ASSERT_EQ(mkfifo(payload.c_str(), 0644), 0);
    start.started = snapshotTree(start.bundleRoot, {});
    int writer = c.heldOpenByAWriter ? open(payload.c_str(), O_RDWR | O_CLOEXEC) : -1;
    LauncherRun run = start.sandbox.run();
    if (writer >= 0) close(writer);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withTimingsMasked(run.standardError),
              kBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " +
                  (workspaceOf(start.sandbox) / "Example.tar").string() + "\n" + c.ending);
    EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
  }
}

}  // namespace
}  // namespace harrowmint::testing
