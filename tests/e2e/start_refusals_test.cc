// First starts that must refuse rather than lose the app or install a
// broken one, through the built launcher: a start of the kept backup.app,
// damaged content, a tar file named like a bundle, an entry named like the
// tar file, a top-level .app that is no folder, a bundle named backup.app
// in any case, identities that climb out of Application Support, paths over
// the limit, and a payload or Info.plist that is a FIFO.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bundle_items.h"
#include "support/bundle_sandbox.h"
#include "support/first_start.h"
#include "support/hostile_runs.h"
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
      {"A.app.zst", "Installed.app"}, {"Example.app.zst", "Installed.app"},   {"Installed.app.zst", "Other.app"},
      {"Z.app.zst", "Installed.app"}, {"zzzz-last.app.zst", "Installed.app"}, {"0.app.zst", "Installed.app"},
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

// The lines of a start that ended right after decompression.
std::string linesUpToDecompression(const BundleSandbox& sandbox) {
  return kLauncherBanner +
         "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " + (workspaceOf(sandbox) / "Example.tar").string() +
         "\nTime taken to decompress: N ns\n";
}

// The tar file being read, truncated by an entry of its own name, would end
// the reader early: silently when its window ends on a header boundary
// (every later entry lost, a partial app installed), or with a cut entry.
// Such an entry is refused before it is made, in any case and any spelling
// that names the same file; nothing moves, and the tar file stays whole.
TEST(OnlyTheArchivesBundle, AnEntryNamedLikeTheTarFileIsRefused) {
  struct Case {
    const char* label;
    std::string archive;
  };
  // The bundle's folder (512 bytes), then the entry's header (512) and data:
  // 3072 bytes of data end the reader's first 4096-byte window exactly.
  auto around = [](const std::function<void(TarBuilder&)>& entry) {
    TarBuilder builder;
    builder.directory("Example.app/");
    entry(builder);
    for (const Item& item : smallBundle()) {
      if (item.kind == Item::File) builder.file(item.path, item.content, item.mode);
      if (item.kind == Item::Directory && item.path != "Example.app/") builder.directory(item.path);
    }
    return builder.end().bytes();
  };
  const Case cases[] = {
      {"a file, the window ending on a header boundary",
       around([](TarBuilder& b) { b.file("Example.tar", std::string(3072, 't')); })},
      {"a file, the window ending inside an entry",
       around([](TarBuilder& b) { b.file("Example.tar", std::string(2000, 't')); })},
      {"a file in another case, through ./",
       around([](TarBuilder& b) { b.file("./EXAMPLE.tar", std::string(3072, 't')); })},
      {"a link", around([](TarBuilder& b) { b.symlink("Example.tar", "elsewhere"); })},
      {"a folder", around([](TarBuilder& b) { b.directory("example.TAR/"); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start(c.archive);
    LauncherRun run = start.sandbox.run();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withTimingsMasked(run.standardError),
              linesUpToDecompression(start.sandbox) + "error: PathAlreadyExists\n");
    const fs::path workspace = workspaceOf(start.sandbox);
    EXPECT_TRUE(readFile(workspace / "Example.tar") == c.archive);
    EXPECT_EQ(treeOf(workspace / "Example.app"), (std::map<std::string, std::string>{}));
    EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
    EXPECT_FALSE(fs::exists(workspace / "backup.app"));
  }
}

// A top-level .app that is a file, or a link to a folder anywhere, is no
// bundle: the search passes over it, as over the tar file.
TEST(OnlyTheArchivesBundle, OnlyAFolderIsInstalled) {
  struct Case {
    const char* label;
    std::string archive;
    bool installs;
  };
  const Case cases[] = {
      {"a link to a system folder", TarBuilder().symlink("Example.app", "/usr/share").end().bytes(), false},
      {"a link to a folder of the archive",
       TarBuilder().directory("Real/").file("Real/x", "x").symlink("Example.app", "Real").end().bytes(), false},
      {"a file", TarBuilder().file("Example.app", "not a folder").end().bytes(), false},
      {"a link and a file beside the folder",
       TarBuilder().symlink("A.app", "/usr/share").file("Z.app", "z").raw(smallBundleArchive()).bytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start(c.archive);
    LauncherRun run = start.sandbox.run();
    const std::string untarred = linesUpToDecompression(start.sandbox) + "Time taken to untar: N ns\n";
    if (c.installs) {
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      EXPECT_EQ(withTimingsMasked(run.standardError), untarred + "bundleFileName: Example.app\n");
      EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withTimingsMasked(run.standardError), untarred + "error: FileNotFound\n");
    EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
    EXPECT_FALSE(fs::exists(workspaceOf(start.sandbox) / "backup.app"));
  }
}

// Opening a FIFO for reading waits for a writer, and so does reading one
// whose writer sends nothing; neither may hold the start. A watchdog ends a
// run that hangs all the same, so that the test fails instead of waiting.
TEST(InfoPlistThatIsAFifo, EndsWithANamedError) {
  struct Case {
    const char* label;
    bool heldOpenByAWriter;
    std::string ending;  // "{plist}" stands for the plist's path
  };
  const Case cases[] = {
      // No writer: the plist is empty, so it holds no identifier.
      {"without a writer", false, "error: UnexpectedNull\n"},
      {"with a silent writer", true, "Failed to read plist at {plist}: error.WouldBlock\nerror: WouldBlock\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start;
    const fs::path plist = start.sandbox.contents() / "Info.plist";
    fs::remove(plist);
    ASSERT_EQ(mkfifo(plist.c_str(), 0644), 0);
    const TreeSnapshot before = everything(start.sandbox);
    int writer = c.heldOpenByAWriter ? open(plist.c_str(), O_RDWR | O_CLOEXEC) : -1;
    RunOptions options;
    options.watchdogSeconds = 60;
    LauncherRun run = start.sandbox.run(options);
    if (writer >= 0) close(writer);
    EXPECT_NE(run.exitStatus, 128 + SIGALRM) << "the launcher hung on the FIFO";
    EXPECT_EQ(run.exitStatus, 1);
    const std::string plistPath = (start.bundleRoot / "Contents/Info.plist").string();
    EXPECT_EQ(run.standardError, kLauncherBanner + "\n" + replaced(c.ending, "{plist}", plistPath));
    EXPECT_EQ(everything(start.sandbox), before);
  }
}

// A run that cannot succeed because a path of the workspace stage, or the
// tar file in the workspace, is over the limit ends before it makes
// anything: not the data directory, not a home folder that does not exist
// yet.
TEST(PathsOverTheLimit, NothingIsCreated) {
  const std::string support = "/Library/Application Support/";
  const std::string below = "/Example/self-extraction";
  // Folders of at most 200 bytes each, "/" between them, length bytes in all.
  auto folders = [](size_t length) {
    std::string path;
    while (path.size() < length) {
      if (!path.empty()) path += '/';
      path += std::string(std::min<size_t>(200, length - path.size()), 'n');
    }
    return path;
  };
  struct Case {
    const char* label;
    bool longHome;          // else a long identifier
    size_t workspaceBytes;  // the tar file's path is 12 bytes longer: "/Example.tar"
  };
  const Case cases[] = {
      {"a home path that makes the workspace path 1024 bytes, with no home folder yet", true, 1024},
      {"an identifier that makes the workspace path 1024 bytes (the data directory 1000)", false, 1024},
      {"a home path that makes the tar file's path 1024 bytes (the workspace 1012)", true, 1012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start;
    const std::string root = fs::canonical(start.sandbox.root()).string();
    std::string home = root + "/new-home";
    std::string identifier = "com.example.app";
    if (c.longHome) {
      home = root + "/" + folders(c.workspaceBytes - root.size() - 1 - (support + identifier + below).size());
    } else {
      identifier = folders(c.workspaceBytes - (home + support + below).size());
      start.sandbox.writeStandardInfoPlist(identifier, "Example");
    }
    ASSERT_EQ((home + support + identifier + below).size(), c.workspaceBytes);
    const TreeSnapshot before = everything(start.sandbox);
    RunOptions options;
    options.environment = {"HOME=" + home, "PATH=" + start.sandbox.bin().string() + ":/usr/bin:/bin"};
    LauncherRun run = start.sandbox.run(options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: NameTooLong\n");
    EXPECT_EQ(everything(start.sandbox), before);
    EXPECT_FALSE(fs::exists(home.substr(0, home.find('/', root.size() + 1))));
  }
}

}  // namespace
}  // namespace harrowmint::testing
