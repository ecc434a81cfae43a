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

// Whether the workspace is there to hold the bundle is asked once; an answer
// that fails (here the kernel short of memory) is no "not there", and the
// start ends before it removes anything. strace fails the second status
// asked of the data directory: the first examines it as a made path.
TEST(StartFromTheWorkspace, AFailedLookAtTheWorkspaceRemovesNothing) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
  Start start;
  LauncherRun first = start.sandbox.run();
  ASSERT_EQ(first.exitStatus, 0) << first.standardError;
  const TreeSnapshot before = everything(start.sandbox);

  RunOptions options = start.underStrace({"newfstatat:error=ENOMEM:when=2"}, {dataDirectoryOf(start.sandbox).string()});
  options.arguments.back() = (workspaceOf(start.sandbox) / "backup.app/Contents/MacOS/Example").string();
  LauncherRun run = start.sandbox.run(options);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardError,
            kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: SystemResources\n");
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

// The spellings of the name, case by case, are the swap's unit table
// (swap_bundle_test.cc); here, one of them through the built launcher.
TEST(OnlyTheArchivesBundle, ABackupBundleInAnyCaseIsRefused) {
  const std::string name = "bAcKuP.app";
  Start start(smallBundleArchive(name));
  LauncherRun run = start.sandbox.run();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToTheSwap(start.sandbox, name) + "error: PathAlreadyExists\n");
  EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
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

// A writer of a FIFO: it holds the FIFO open from the start (for reading
// too, so that its open does not wait), then writes text in pieces, a pause
// between them, and closes it. Without text it is no writer at all.
class FifoWriter {
 public:
  FifoWriter(const fs::path& fifo, std::string text) {
    if (text.empty()) return;
    fd_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) ADD_FAILURE() << "open of the FIFO";
    writer_ = std::thread([fd = fd_, text = std::move(text)] {
      const size_t piece = text.size() / 3 + 1;
      for (size_t at = 0; at < text.size(); at += piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string_view bytes = std::string_view(text).substr(at, piece);
        while (!bytes.empty()) {
          ssize_t written = write(fd, bytes.data(), bytes.size());
          if (written <= 0) return;
          bytes.remove_prefix(static_cast<size_t>(written));
        }
      }
    });
  }
  // Waits for the last piece, then closes: the reader meets the end.
  void finish() {
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~FifoWriter() { finish(); }

 private:
  int fd_ = -1;
  std::thread writer_;
};

// Replaces file by a FIFO, then (once taken) runs the start, with a writer
// that sends file's content in pieces when withAWriter says so, and with a
// watchdog that ends a run that hangs all the same.
LauncherRun runWithAFifoFor(Start& start, const fs::path& file, bool withAWriter, const std::function<void()>& taken) {
  const std::string content = readFile(file);
  fs::remove(file);
  if (mkfifo(file.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << file;
  taken();
  FifoWriter writer(file, withAWriter ? content : "");
  std::thread closer([&] { writer.finish(); });
  RunOptions options;
  options.watchdogSeconds = 60;
  LauncherRun run = start.sandbox.run(options);
  closer.join();
  EXPECT_NE(run.exitStatus, 128 + SIGALRM) << "the launcher hung on the FIFO";
  return run;
}

// Opening a FIFO for reading waits for a writer; the payload's open must
// not. Once open, it is read as a slow file is, until its end.
TEST(PayloadThatIsAFifo, IsReadToItsEnd) {
  struct Case {
    const char* label;
    bool withAWriter;
    std::string ending;
  };
  const Case cases[] = {
      // No writer: the payload is empty, and so is the archive.
      {"without a writer", false, "Time taken to decompress: N ns\nTime taken to untar: N ns\nerror: FileNotFound\n"},
      {"with a writer that sends the payload in pieces", true,
       "Time taken to decompress: N ns\nTime taken to untar: N ns\nbundleFileName: Example.app\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start;
    LauncherRun run = runWithAFifoFor(start, start.sandbox.resources() / "Example.tar.zst", c.withAWriter,
                                      [&] { start.started = snapshotTree(start.bundleRoot, {}); });
    // A start that did not install leaves the FIFO in the bundle, where
    // reading the tree would wait on it: the test ends here then.
    ASSERT_EQ(run.exitStatus, c.withAWriter ? 0 : 1);
    EXPECT_EQ(withTimingsMasked(run.standardError),
              kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " +
                  (workspaceOf(start.sandbox) / "Example.tar").string() + "\n" + c.ending);
    if (c.withAWriter) {
      EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
    } else {
      EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
    }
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

// The tar file is told from a top-level entry by device and inode; a status
// that cannot be read (here the disk failing: EIO, which the status tables
// name "Unexpected") tells nothing, so the stage ends before the entry is
// made: the tar file's own status, or that of what a top-level file would
// replace. Nothing moves.
TEST(OnlyTheArchivesBundle, AStatusThatCannotBeReadStopsTheExtraction) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
  std::vector<Item> items = smallBundle();
  items.push_back({Item::File, "ReadMe.txt", "read me\n", 0644});
  const std::string archive = tarOf(items);
  for (bool tarFile : {true, false}) {
    SCOPED_TRACE(tarFile ? "the tar file's status" : "the status of a top-level file's place");
    Start start(archive);
    const fs::path workspace = workspaceOf(start.sandbox);
    // strace fails the calls that name this path, or a descriptor of it.
    const std::string path = tarFile ? (workspace / "Example.tar").string() : "ReadMe.txt";
    LauncherRun run = start.sandbox.run(start.underStrace({"newfstatat:error=EIO"}, {path}));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToDecompression(start.sandbox) + "error: Unexpected\n");
    EXPECT_FALSE(fs::exists(workspace / "ReadMe.txt"));
    EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
    EXPECT_FALSE(fs::exists(workspace / "backup.app"));
  }
}

// A top-level .app that is a file, a link to a folder anywhere, an empty
// folder or one whose Contents is a link is no bundle: the search passes over
// it, as over the tar file.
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
      {"an empty folder", TarBuilder().directory("Example.app/").end().bytes(), false},
      {"a folder whose Contents is a link to a bundle's",
       TarBuilder()
           .directory("Real/Contents/")
           .file("Real/Contents/Info.plist", "<plist/>")
           .directory("Example.app/")
           .symlink("Example.app/Contents", "../Real/Contents")
           .end()
           .bytes(),
       false},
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

// Opening a FIFO for reading waits for a writer; the open of Info.plist
// must not hold the start. Once open, it is read until a read returns 0
// bytes: a writer that sends the text in pieces has it all read.
TEST(InfoPlistThatIsAFifo, IsReadToItsEnd) {
  struct Case {
    const char* label;
    bool withAWriter;
  };
  for (const Case& c : {Case{"without a writer", false}, Case{"with a writer that sends it in pieces", true}}) {
    SCOPED_TRACE(c.label);
    Start start;
    TreeSnapshot before;
    LauncherRun run = runWithAFifoFor(start, start.sandbox.contents() / "Info.plist", c.withAWriter,
                                      [&] { before = everything(start.sandbox); });
    if (!c.withAWriter) {
      // No writer: the plist is empty, so it holds no identifier.
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_EQ(run.standardError, kLauncherBanner + "\nerror: UnexpectedNull\n");
      EXPECT_EQ(everything(start.sandbox), before);
      continue;
    }
    // Not installed, the bundle still holds the FIFO, which reading the
    // tree would wait on: the test ends here then.
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(withTimingsMasked(run.standardError), linesUpToTheSwap(start.sandbox));
    EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
  }
}

// HOME may be a short link to a folder whose real path is long; every path
// the start uses is spelled from HOME and fits, so the start succeeds, though
// the real path of its data directory would not fit the limit.
TEST(PathsOverTheLimit, AShortHomeLinkToALongFolderIsNoObstacle) {
  Start start;
  const fs::path longHome = start.sandbox.root() / std::string(200, 'h') / std::string(200, 'h') /
                            std::string(200, 'h') / std::string(200, 'h') / std::string(200, 'h');
  fs::create_directories(longHome);
  const fs::path home = start.sandbox.root() / "h";
  fs::create_directory_symlink(longHome, home);
  ASSERT_GT((longHome / "Library/Application Support/com.example.app/Example").string().size(), 1023u);
  RunOptions options;
  options.environment = {"HOME=" + home.string(), "PATH=" + start.sandbox.bin().string()};
  LauncherRun run = start.sandbox.run(options);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  const fs::path workspace = home / "Library/Application Support/com.example.app/Example/self-extraction";
  EXPECT_EQ(withTimingsMasked(run.standardError),
            kLauncherBanner +
                "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " + (workspace / "Example.tar").string() +
                "\nTime taken to decompress: N ns\nTime taken to untar: N ns\nbundleFileName: Example.app\n");
  EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
  EXPECT_EQ(snapshotTree(workspace / "backup.app", {}), start.started);
}

// Folders of at most 200 bytes each, "/" between them, length bytes in all.
std::string folders(size_t length) {
  std::string path;
  while (path.size() < length) {
    if (!path.empty()) path += '/';
    path += std::string(std::min<size_t>(200, length - path.size()), 'n');
  }
  return path;
}

const std::string kSupport = "/Library/Application Support/";
const std::string kBelowIdentifier = "/Example/self-extraction";

// A run that cannot succeed because a path of the workspace stage is over
// the limit ends before it makes anything: not the data directory, not a
// home folder that does not exist yet.
TEST(PathsOverTheLimit, NothingIsCreated) {
  struct Case {
    const char* label;
    bool longHome;  // else a long identifier
    size_t workspaceBytes;
  };
  const Case cases[] = {
      {"a home path that makes the workspace path 1024 bytes, with no home folder yet", true, 1024},
      {"an identifier that makes the workspace path 1024 bytes (the data directory 1000)", false, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start start;
    const std::string root = start.sandbox.root().string();
    std::string home = root + "/new-home";
    std::string identifier = "com.example.app";
    if (c.longHome) {
      home =
          root + "/" + folders(c.workspaceBytes - root.size() - 1 - (kSupport + identifier + kBelowIdentifier).size());
    } else {
      identifier = folders(c.workspaceBytes - (home + kSupport + kBelowIdentifier).size());
      start.sandbox.writeStandardInfoPlist(identifier, "Example");
    }
    ASSERT_EQ((home + kSupport + identifier + kBelowIdentifier).size(), c.workspaceBytes);
    const TreeSnapshot before = everything(start.sandbox);
    RunOptions options;
    options.environment = {"HOME=" + home, "PATH=" + start.sandbox.bin().string()};
    LauncherRun run = start.sandbox.run(options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\nerror: NameTooLong\n");
    EXPECT_EQ(everything(start.sandbox), before);
    EXPECT_FALSE(fs::exists(home.substr(0, home.find('/', root.size() + 1))));
  }
}

// The tar file's path is the decompression's own: the workspace stage, whose
// paths fit, makes the workspace; the tarPath line follows, and only then
// does a path of 1024 bytes fail. One of 1023 bytes is created, and the start
// goes on to the end.
TEST(PathsOverTheLimit, TheTarPathFailsAfterItsLine) {
  for (size_t tarPathBytes : {size_t{1023}, size_t{1024}}) {
    SCOPED_TRACE(tarPathBytes);
    Start start;
    const std::string root = start.sandbox.root().string();
    const std::string below = kSupport + "com.example.app" + kBelowIdentifier;
    const std::string home = root + "/" + folders(tarPathBytes - root.size() - 1 - below.size() - 12);
    const std::string workspace = home + below;
    const std::string tarPath = workspace + "/Example.tar";
    ASSERT_EQ(tarPath.size(), tarPathBytes);
    RunOptions options;
    options.environment = {"HOME=" + home, "PATH=" + start.sandbox.bin().string()};
    LauncherRun run = start.sandbox.run(options);
    const std::string upToTheTarPath =
        kLauncherBanner + "\ncompressedBundleFileName: Example.tar.zst\ntarPath: " + tarPath + "\n";
    if (tarPathBytes == 1024) {
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_EQ(run.standardError, upToTheTarPath + "error: NameTooLong\n");
      EXPECT_TRUE(fs::is_directory(workspace));
      EXPECT_TRUE(fs::is_empty(workspace));
      EXPECT_EQ(snapshotTree(start.bundleRoot, {}), start.started);
      continue;
    }
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(
        withTimingsMasked(run.standardError),
        upToTheTarPath + "Time taken to decompress: N ns\nTime taken to untar: N ns\nbundleFileName: Example.app\n");
    EXPECT_TRUE(readFile(tarPath) == smallBundleArchive());
    EXPECT_EQ(treeOf(start.bundleRoot), smallBundleInstalled());
  }
}

}  // namespace
}  // namespace harrowmint::testing
