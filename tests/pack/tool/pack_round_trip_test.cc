// The round trip: an app packed by harrowmint-pack and unpacked by the
// launcher's own first start comes back as it was.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/payload/payload_compressor.h"
#include "support/pack_tool_fixture.h"
#include "support/sample_text.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::LauncherRun;
using testing::makeApp;
using testing::plist;
using testing::readFile;
using testing::RoundTrip;
using testing::writeFile;
using testing::writeMode;

// The launcher reads the shipped Info.plist as text; the app keeps its own
// bytes, which its signature covers.
TEST_F(RoundTrip, BinaryInfoPlistShipsAsXmlAndArrivesAsItWas) {
  makeApp(source);
  const std::string binary = testing::binaryPlist(plist("com.example.app", "Example", "Example"));
  ASSERT_TRUE(binary.starts_with("bplist00"));
  writeFile(source / "Contents/Info.plist", binary);
  for (int i = 0; i < 12; ++i) writeFile(source / "Contents/Resources" / ("file" + std::to_string(i)), "x");
  firstStartEqualsSource();
  EXPECT_EQ(readFile(sandbox.contents() / "Info.plist"), binary);
  EXPECT_NE(readFile(sandbox.workspace() / "backup.app/Contents/Info.plist")
                .find("<key>CFBundleIdentifier</key>\n\t<string>com.example.app</string>"),
            std::string::npos);
}

TEST_F(RoundTrip, RealisticAppComesBackAsItWas) {
  makeApp(source);
  fs::path framework = source / "Contents/Frameworks/Lib.framework";
  fs::create_directories(framework / "Versions/A/Resources");
  writeFile(framework / "Versions/A/Resources/Info.plist", "<plist/>");
  fs::create_symlink("Versions/Current/Resources", framework / "Resources");
  // An empty folder, named apart from the empty file below by more than
  // case, as the default macOS volume needs.
  fs::create_directories(source / "Contents/Resources/EmptyFolder");
  for (auto [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"ro.txt", 0444}, {"private", 0600}, {"tool", 0700}, {"script", 0555}, {"plain", 0644}}) {
    writeMode(source / "Contents/Resources" / name, "content of " + name, mode);
  }
  // A few MB that do not compress away, in pieces of awkward sizes.
  std::string noise;
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 3'000'000; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    noise.push_back(static_cast<char>(state));
  }
  writeFile(source / "Contents/Resources/noise.bin", noise);
  writeFile(source / "Contents/Resources/one", "1");
  writeFile(source / "Contents/Resources/block", std::string(512, 'b'));
  writeFile(source / "Contents/Resources/empty", "");
  // Names at the limits: a 100-byte last component, and a full name of 256
  // bytes that only fits as a 155-byte prefix and a 100-byte name.
  std::string dir = "Contents/Resources/" + std::string(60, 'q') + "/" + std::string(63, 'r');
  ASSERT_EQ(("Example.app/" + dir).size(), 155u);
  fs::create_directories(source / dir);
  writeFile(source / dir / std::string(100, 'n'), "at the limit");
  writeFile(source / "Contents/Resources" / std::string(100, 'h'), "hundred");
  fs::create_symlink(std::string(1023 - 3, 'x') + "/up", source / "Contents/Resources/longlink");
  firstStartEqualsSource();
}

// The workers share the payload in pieces fixed by its size alone, so that
// their number leaves the bytes alone (PayloadCompressor's own test, at any
// number of them); the tool hands the option on to them, and what they make
// at the tool's own level the launcher unpacks.
TEST_F(RoundTrip, PayloadBytesDoNotDependOnTheThreads) {
  makeApp(source);
  const std::string text = testing::sampleText(13u << 18);
  writeFile(source / "Contents/Resources/text", text);
  ASSERT_GE(text.size() / pack::payloadJobSplit(text.size(), 20, true).jobBytes, 3u)
      << "the payload should span several jobs";
  for (int i = 0; i < 30; ++i)
    writeFile(source / "Contents/Resources" / ("part" + std::to_string(i)), text.substr(i * 977, 5000));

  LauncherRun two = pack(source, work / "Two.app", {"--threads", "2"});
  ASSERT_EQ(two.exitStatus, 0) << two.standardError;
  EXPECT_EQ(two.standardError.find("has no threads"), std::string::npos) << two.standardError;
  const std::string payload = readFile(work / "Two.app/Contents/Resources/Example.tar.zst");
  // Long matching, which the same option leaves on, shows in the bytes.
  LauncherRun plain = pack(source, work / "Plain.app", {"--no-long", "--level", "1"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  LauncherRun longMatching = pack(source, work / "Long.app", {"--level", "1"});
  ASSERT_EQ(longMatching.exitStatus, 0) << longMatching.standardError;
  EXPECT_FALSE(readFile(work / "Plain.app/Contents/Resources/Example.tar.zst") ==
               readFile(work / "Long.app/Contents/Resources/Example.tar.zst"));

  // As many workers as the machine has cores.
  firstStartEqualsSource();
  EXPECT_TRUE(readFile(sandbox.workspace() / "backup.app/Contents/Resources/Example.tar.zst") == payload);
}

// A libzstd without threads compresses on one thread into other bytes; the
// tool says so, and the payload is still one the launcher unpacks. The
// tool's own libzstd is made to refuse workers as such a library does.
TEST_F(RoundTrip, WithoutThreadsTheToolSaysSo) {
#ifndef ZSTD_WITHOUT_WORKERS_PATH
  GTEST_SKIP() << "the tool's libzstd is static, or not one a preloaded library stands in for here";
#else
  makeApp(source);
  // Over several of the workers' pieces, where their bytes part from one thread's.
  std::string data;
  for (int i = 0; data.size() < (5u << 19); ++i) data += "line " + std::to_string(i % 7919) + "\n";
  writeFile(source / "Contents/Resources/data", data);
  // A sanitized tool checks that its runtime is loaded first; here the
  // preloaded library is.
  toolEnvironment = {std::string("LD_PRELOAD=") + ZSTD_WITHOUT_WORKERS_PATH, "ASAN_OPTIONS=verify_asan_link_order=0"};
  LauncherRun run = pack(source, work / "Single.app", {"--threads", "4", "--launcher", LAUNCHER_PATH});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("harrowmint-pack: warning: this libzstd has no threads: compressing on one "
                                   "thread"),
            std::string::npos)
      << run.standardError;
  toolEnvironment.clear();
  EXPECT_EQ(tool({"verify", (work / "Single.app").string()}).exitStatus, 0);
  ASSERT_EQ(pack(source, work / "Threaded.app").exitStatus, 0);
  EXPECT_FALSE(readFile(work / "Single.app/Contents/Resources/Example.tar.zst") ==
               readFile(work / "Threaded.app/Contents/Resources/Example.tar.zst"));
#endif
}

// A tree the system made, for its symbolic links above all.
TEST_F(RoundTrip, SystemLibraryFolder) {
  const fs::path real = "/usr/share/zoneinfo";
  if (!fs::is_directory(real)) GTEST_SKIP() << real << " is not on this machine";
  size_t links = 0;
  for (const auto& entry : fs::recursive_directory_iterator(real)) links += entry.is_symlink();
  if (links == 0) GTEST_SKIP() << real << " holds no symbolic links on this machine";
  makeApp(source);
  fs::create_directories(source / "Contents/Resources");
  std::string copy = "cp -a " + real.string() + " '" + (source / "Contents/Resources/zoneinfo").string() + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  firstStartEqualsSource();
}

}  // namespace
}  // namespace harrowmint
