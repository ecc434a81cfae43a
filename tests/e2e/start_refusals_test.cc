// First starts that must refuse rather than lose the app or install a
// broken one, through the built launcher: a start of the kept backup.app,
// damaged content, a tar file named like a bundle, a bundle named backup.app
// in any case, identities that climb out of Application Support, and a
// payload that is a FIFO.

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
#include "support/first_start.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"


namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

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
            kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: CannotDeleteRootDirectory\n");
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
  const std::string archive = smallBundleArchive();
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
      EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " +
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
    Start start(zstdCompress(smallBundleArchive(c.bundleName)), c.payloadName);
    LauncherRun run = start.sandbox.run();
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToTheSwap(start.sandbox, c.bundleName, c.payloadName));
    EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
    const fs::path tarFile = workspaceOf(start.sandbox) / c.payloadName.substr(0, c.payloadName.size() - 4);
    EXPECT_TRUE(fs::is_regular_file(tarFile));
  }
}

TEST(OnlyTheArchivesBundle, ABackupBundleInAnyCaseIsRefused) {
  for (const std::string name : {"backup.app", "Backup.app", "BACKUP.app", "bAcKuP.app"}) {
    SCOPED_TRACE(name);
    Start start(smallBundleArchive(name));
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
    EXPECT_EQ(run.standardError, kLauncherBanner + "\nerror: BadPathName\n");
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
              kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " +
                  (workspaceOf(start.sandbox) / "Example.tar").string() + "\n" + c.ending);
    EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
  }
}

}  // namespace
}  // namespace harrowmint::testing
