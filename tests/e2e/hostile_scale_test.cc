// Hostile payloads, run through the built launcher: many entries under few
// descriptors, a tree
// deeper than the system accepts below a deeper old workspace, a gibibyte
// file of RLE blocks in bounded memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/hostile_runs.h"
#include "support/surroundings.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::testing {
namespace {

namespace fs = std::filesystem;

// Thousands of small entries in more folders than the run has descriptors:
// a descriptor kept per entry, or per folder, shows as a run that fails
// with ProcessFdQuotaExceeded long before the end, however fast the machine.
// A hundred thousand entries would show no more.
TEST(HostilePayload, ThousandsOfSmallEntriesUnderFewDescriptors) {
  constexpr int kDirectories = 40, kFilesEach = 100;
  // The fewest the launcher starts `open` with is ten (machine_faults_test.cc);
  // a few more leave room for what the system may hold open.
  constexpr rlim_t kDescriptors = 16;
  static_assert(kDirectories > static_cast<int>(kDescriptors));
  std::string tar = TarBuilder().bundle("Example.app").bytes();
  auto nameOf = [](int d, int f) {
    return "Example.app/Contents/Resources/d" + std::to_string(d) + "/f" + std::to_string(f);
  };
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      std::string data = "entry " + std::to_string(d * kFilesEach + f) + "\n";
      TarHeaderFields fields;
      fields.name = nameOf(d, f);
      fields.size = tarOctal(data.size(), 11);
      tar += tarHeader(fields);
      tar += tarPadded(data);
    }
  }
  tar += std::string(1024, '\0');

  BundleSandbox sandbox;
  // A compiled open: a shell cannot start its script with so few descriptors.
  sandbox.installRecordingOpen();
  fs::remove(sandbox.bin() / "open");
  fs::copy_file(OPEN_RECORDER_PATH, sandbox.bin() / "open");
  RunOptions options;
  options.limits = {{RLIMIT_NOFILE, kDescriptors}};
  options.extraEnvironment = {"HARROWMINT_OPEN_RECORD=" + sandbox.openRecord().string()};
#ifdef LAUNCHER_SANITIZED
  // The leak check at exit needs descriptors of its own; the launcher's
  // behaviour is what is tested here.
  options.extraEnvironment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
  LauncherRun run = runWatched(sandbox, zstdCompress(tar, {.level = 1}), true, {}, options);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, {kUntarred, kInstalled}));

  size_t files = 0;
  for (auto& entry : fs::recursive_directory_iterator(sandbox.bundle() / "Contents/Resources")) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, size_t{kDirectories} * kFilesEach);
  for (int n : {0, 1, kFilesEach - 1, kFilesEach, 2345, kDirectories * kFilesEach - 1}) {
    int d = n / kFilesEach, f = n % kFilesEach;
    EXPECT_EQ(readFile(sandbox.root() / "Applications" / nameOf(d, f)), "entry " + std::to_string(n) + "\n");
  }
}

// Makes count nested directories named component below dir, one relative
// step at a time (the whole path is longer than the system accepts), with a
// file in every tenth and a link to outside at the bottom.
void makeDeepChain(const fs::path& dir, const std::string& component, int count, const std::string& linkTarget) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < count; ++level) {
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0755), 0) << level;
    if (level % 10 == 0) {
      int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::write(file, "old", 3), 3);
      ::close(file);
    }
    int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
  }
  ASSERT_EQ(::symlinkat(linkTarget.c_str(), fd, "outside-link"), 0);
  ::close(fd);
}

// Removes what makeDeepChain left, should the launcher not have.
void removeDeepChain(const fs::path& dir, const std::string& component) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<int> chain = {fd};
  for (;;) {
    int next = ::openat(chain.back(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    chain.push_back(next);
  }
  for (size_t i = chain.size(); i-- > 0;) {
    ::unlinkat(chain[i], "file", 0);
    ::unlinkat(chain[i], "outside-link", 0);
    if (i > 0) ::unlinkat(chain[i - 1], component.c_str(), AT_REMOVEDIR);
    ::close(chain[i]);
  }
}

TEST(HostilePayload, TheDeepestTreeBelowADeeperOldWorkspace) {
  // 128 levels of "a/": a full name of 256 bytes, a 155-byte prefix and a
  // 100-byte name.
  std::string deepest;
  for (int i = 0; i < 128; ++i) deepest += "a/";
  ASSERT_EQ(deepest.size(), 256u);
  const std::string deepFile = deepest.substr(0, 254) + "f";
  std::string tar = TarBuilder().bundle("Example.app").directory(deepest).file(deepFile, "deep").end().bytes();

  BundleSandbox sandbox;
  const std::string component = "old-workspace-level";
  fs::create_directories(sandbox.workspace());
  makeDeepChain(sandbox.workspace(), component, 300, (sandbox.root() / kOutsideFolder / "target").string());
  LauncherRun run = runWatched(sandbox, zstdCompress(tar), true);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, {kUntarred, kInstalled}));

  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.workspace() / component))) << "old workspace left behind";
  EXPECT_TRUE(fs::is_directory(sandbox.workspace() / deepest));
  EXPECT_EQ(readFile(sandbox.workspace() / deepFile), "deep");
  EXPECT_EQ(readFile(sandbox.root() / kOutsideFolder / "target" / "kept.txt"), "links point here");
  removeDeepChain(sandbox.workspace(), component);
}

// One file of blocks RLE blocks of 128 KiB through the built launcher, in a
// sandbox of its own; the launcher's peak resident set, in KiB.
long peakForAFileOfRleBlocks(int blocks) {
  constexpr uint32_t kBlock = 131072;
  const uint64_t size = uint64_t{kBlock} * blocks;
  auto byteOf = [](int block) { return static_cast<char>('a' + block % 26); };
  TarHeaderFields fields;
  fields.name = "Example.app/big";
  fields.size = tarOctal(size, 11);
  // Window descriptor 0x38: 128 KiB, the largest block.
  std::string payload = zstdFrameHeader(0x00, "\x38") + zstdRawBlock(tarHeader(fields), false);
  for (int i = 0; i < blocks; ++i) payload += zstdRleBlock(byteOf(i), kBlock, false);
  // The bundle's contents after the file, so that it is installed.
  const std::string contents = TarBuilder().bundleContents("Example.app").bytes();
  payload += zstdRawBlock(contents, false);
  payload += zstdRleBlock('\0', 1024, true);

  BundleSandbox sandbox;
  // Two GiB written to the disk would hold up every other test's file
  // system work while they are written back, so the home and the bundle go
  // onto one tmpfs (one volume, so that the swap can rename).
  std::vector<std::string> alsoSkipped;
  TmpfsMount memory(sandbox.home(), "3g");
  if (memory.mounted()) {
    fs::path applications = sandbox.root() / "Applications";
    fs::path onTmpfs = sandbox.home() / "Applications";
    fs::copy(applications, onTmpfs, fs::copy_options::recursive);
    fs::remove_all(applications);
    fs::create_directory_symlink(onTmpfs, applications);
    alsoSkipped.push_back("home/Applications/Example.app");
  }
  LauncherRun run = runWatched(sandbox, payload, true, alsoSkipped);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(withTimingsMasked(run.standardError), expectedAfterDecompression(sandbox, {kUntarred, kInstalled}));

  fs::path big = sandbox.bundle() / "big";
  fs::path tarFile = sandbox.workspace() / "Example.tar";
  EXPECT_EQ(fs::file_size(tarFile), 512 + size + contents.size() + 1024);
  EXPECT_EQ(fs::file_size(big), size);
  int fd = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  for (int block : {0, 1, 25, 26, blocks / 2 - 1, blocks / 2, blocks - 1}) {
    for (uint32_t within : {0u, 1u, kBlock / 2, kBlock - 1}) {
      char byte = 0;
      EXPECT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(uint64_t{kBlock} * block + within)), 1);
      EXPECT_EQ(byte, byteOf(block)) << "block " << block << " byte " << within;
    }
  }
  ::close(fd);
  fs::remove(big);
  fs::remove(tarFile);
  return run.peakResidentKiB;
}

// A file eight times the launcher's 128 MiB window takes no more memory
// than a file one window long: nothing of the file is held beyond the
// window, however long it is.
TEST(HostilePayload, AGibibyteFileOfRleBlocksIsDecodedWithBoundedMemory) {
  constexpr int kWindowBlocks = 1024;  // 128 MiB
  const long oneWindow = peakForAFileOfRleBlocks(kWindowBlocks);
  const long eightWindows = peakForAFileOfRleBlocks(8 * kWindowBlocks);
  // Memory that grew with the file, by as little as a byte in 64 of it,
  // would show as 14 MiB more.
  EXPECT_LT(eightWindows, oneWindow + 7 * kWindowBlocks * 128 / 64) << oneWindow << " KiB for one window";
}

}  // namespace
}  // namespace harrowmint::testing
