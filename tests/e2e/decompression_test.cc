/*
 * Runs the built launcher once for each payload in a table and checks decompression from outside,
 * by the lines on standard error and the bytes left in the tar file. Some payloads are compressed
 * whole, others put together from frame headers and raw blocks, so that a single field or cut
 * decides the result. Several hold no tar archive, so the log of a case that decompresses is
 * checked only up to the timing line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/bundle_sandbox.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

using testing::littleEndian;
using testing::skippableFrame;
using testing::zstdCompress;
using testing::zstdFrameHeader;
using testing::zstdRawBlock;

using testing::kLauncherBanner;

// The seed is fixed, so the same size gives the same text on every run. The loop may overshoot by
// part of a piece, which the final resize cuts off.
std::string textOfSize(size_t size) {
  std::string out;
  uint64_t state = 42;
  while (out.size() < size) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out += std::to_string(state >> 45) + ((state >> 20) % 5 == 0 ? "\n" : " file ");
  }
  out.resize(size);
  return out;
}

struct Case {
  const char* name;
  std::string payload;
  std::string error;     // empty: decompression succeeds
  std::string tarBytes;  // the tar file afterwards
};

std::vector<Case> cases() {
  const std::string archive = testing::TarBuilder()
                                  .directory("Example.app/")
                                  .file("Example.app/Contents/Info.plist", textOfSize(3000))
                                  .file("Example.app/Contents/MacOS/Example", textOfSize(3 << 20), 0755)
                                  .end()
                                  .bytes();
  const std::string first = zstdCompress("first;");
  const std::string second = zstdCompress("second");
  std::string badChecksum = zstdCompress("checked");
  // The frame ends in its checksum, so flipping a bit of the last byte leaves the content
  // decodable and only the comparison fails.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
  // 0x50 is a window exponent of 10 with no eighths: 2^(10 + 10) bytes, or 1 MiB.
  const std::string plainHeader = zstdFrameHeader(0x00, "\x50");
  // The low 32 bits of XXH64("abc"), little-endian.
  const std::string checksummed = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abc", true) + "\x99\x09\x77\xad";
  const std::string twoBlocks = plainHeader + zstdRawBlock("abcdef", false) + zstdRawBlock("ghi", true);

  // The expected tar bytes show what an error leaves behind: earlier blocks stay, but a frame's
  // last block is absent when the checksum or size check at its end fails. The largest window
  // accepted is 2^27 = 134217728 bytes: 0x88 gives just that, 0x89 an eighth more, and the single
  // segment declares one byte more.
  return {
      {"empty payload", "", "", ""},
      {"real payload at level 19 with a 2^27 window", zstdCompress(archive, {.level = 19, .windowLog = 27}), "",
       archive},
      {"only skippable frames", skippableFrame("a") + skippableFrame("bb", 3), "", ""},
      {"two frames with a skippable one between", first + skippableFrame("zz") + second, "", "first;second"},
      {"wrong checksum", badChecksum, "ChecksumFailure", ""},
      {"right checksum of a stored block", checksummed, "", "abc"},
      {"flipped byte in a stored block",
       zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abC", true) + checksummed.substr(checksummed.size() - 4),
       "ChecksumFailure", ""},
      {"window of 2^27", zstdFrameHeader(0x00, "\x88") + zstdRawBlock("big", true), "", "big"},
      {"window too large", zstdFrameHeader(0x00, "\x89") + zstdRawBlock("big", true), "MalformedFrame", ""},
      {"single segment too large", zstdFrameHeader(0xA0, littleEndian(134217729, 4)) + zstdRawBlock("x", true),
       "MalformedFrame", ""},
      {"dictionary field of value 0", zstdFrameHeader(0x01, std::string("\x50\x00", 2)) + zstdRawBlock("d", true),
       "DictionaryIdFlagUnsupported", ""},
      {"two trailing bytes", first + "\x28\xb5", "MalformedFrame", "first;"},
      {"cut inside a block", twoBlocks.substr(0, twoBlocks.size() - 2), "MalformedBlock", "abcdef"},
      {"cut where a block header is due", plainHeader + zstdRawBlock("abcdef", false), "MalformedFrame", "abcdef"},
      {"cut inside the checksum", checksummed.substr(0, checksummed.size() - 1), "MalformedFrame", ""},
      {"content size larger than the content",
       zstdFrameHeader(0x80, "\x50" + littleEndian(50, 4)) + zstdRawBlock("kept ", false) + zstdRawBlock("lost", true),
       "MalformedFrame", "kept "},
  };
}

TEST(Decompression, ThroughTheBuiltLauncher) {
  static const std::regex timing("Time taken to decompress: -?[0-9]+ ns");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    testing::BundleSandbox sandbox;
    sandbox.writeStandardInfoPlist();
    sandbox.writePayload(c.payload);
    testing::LauncherRun run = sandbox.run();

    std::string tarPath = (sandbox.workspace() / "Example.tar").string();
    std::vector<std::string> lines = testing::linesOf(run.standardError);
    std::vector<std::string> expectedStart = {kLauncherBanner, "compressedBundleFileName: Example.tar.zst",
                                              "tarPath: " + tarPath};
    if (c.error.empty()) {
      // Must be fatal: with fewer lines, begin() + 3 or lines[3] below would reach past the end.
      ASSERT_GE(lines.size(), 4u) << run.standardError;
      EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expectedStart);
      EXPECT_TRUE(std::regex_match(lines[3], timing)) << lines[3];
    } else {
      expectedStart.push_back("error: " + c.error);
      // The whole list is compared, so a failed decompression must print no timing line and
      // nothing after its error.
      EXPECT_EQ(lines, expectedStart);
      EXPECT_EQ(run.exitStatus, 1);
    }
    // Compared as a plain bool, so a mismatch does not print an archive of over 3 MiB.
    EXPECT_TRUE(testing::readFile(tarPath) == c.tarBytes);
    EXPECT_EQ(run.standardOutput, "");
  }
}

}  // namespace
}  // namespace harrowmint
