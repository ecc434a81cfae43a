#include "pack/payload/payload_compressor.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <climits>
#include <string>

#include "support/sample_text.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

using testing::readFile;
using testing::sampleText;
using testing::TempDir;

struct Packed {
  std::string bytes;
  bool threaded = false;
};

// The content compressed into a file, written in pieces of awkward sizes.
Packed compress(const std::string& content, const CompressionSettings& settings) {
  TempDir folder;
  std::string path = (folder / "payload.zst").string();
  int output = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(output, 0);
  Packed packed;
  auto compressor = PayloadCompressor::create(output, settings, content.size());
  EXPECT_TRUE(compressor.ok());
  if (compressor.ok()) {
    packed.threaded = (*compressor)->threaded();
    for (size_t at = 0, piece = 1; at < content.size(); at += piece, piece = piece * 3 % 100'003 + 1) {
      EXPECT_TRUE((*compressor)->write(std::string_view(content).substr(at, piece)).ok());
    }
    EXPECT_TRUE((*compressor)->finish().ok());
    EXPECT_EQ((*compressor)->bytesOut(), static_cast<uint64_t>(::lseek(output, 0, SEEK_CUR)));
  }
  ::close(output);
  packed.bytes = readFile(path);
  return packed;
}

std::string decompress(const std::string& frame) {
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  std::string out(size, '\0');
  size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  EXPECT_FALSE(ZSTD_isError(got)) << ZSTD_getErrorName(got);
  out.resize(ZSTD_isError(got) ? 0 : got);
  return out;
}

// The tool is linked with the libzstd that has workers; one without them
// would compress on one thread into other bytes.
TEST(PayloadCompressor, LibzstdHasWorkers) {
  CompressionSettings settings;
  settings.level = 1;
  settings.threads = 4;
  EXPECT_TRUE(compress(sampleText(1 << 20, 1), settings).threaded);
}

// Several jobs, so that the workers really share the content: the bytes
// are the same for one worker and for four. One level is enough: at every
// level the pieces are cut without regard to the number of workers
// (payloadJobSplit); the tool's wiring of --threads is its round trip's.
TEST(PayloadCompressor, BytesDoNotDependOnTheWorkers) {
  const std::string content = sampleText(3 << 20, 2);
  CompressionSettings settings;
  settings.level = 3;
  ASSERT_GE(content.size() / payloadJobSplit(content.size(), settings.level, settings.longMatching).jobBytes, 3u);
  settings.threads = 1;
  Packed one = compress(content, settings);
  EXPECT_TRUE(decompress(one.bytes) == content);
  settings.threads = 4;
  Packed four = compress(content, settings);
  EXPECT_TRUE(four.threaded);
  EXPECT_TRUE(four.bytes == one.bytes);
}

// The level unless told: the higher one only where the content is small
// enough for it, decided by the content's size alone.
TEST(PayloadCompressor, DefaultLevelFollowsTheContentsSize) {
  EXPECT_EQ(defaultLevel(0), 20);
  EXPECT_EQ(defaultLevel(kHigherLevelBytes), 20);
  EXPECT_EQ(defaultLevel(kHigherLevelBytes + 1), kDefaultLevel);
  EXPECT_EQ(defaultLevel(uint64_t{1} << 40), kDefaultLevel);
}

TEST(PayloadCompressor, WindowStaysWithinTheLaunchersLimit) {
  for (bool longMatching : {true, false}) {
    for (int level : {1, 3, 19, 22}) {
      EXPECT_LE(payloadWindowLog(level, 1ull << 32, longMatching), kMaxWindowLog) << level;
    }
  }
  EXPECT_EQ(payloadWindowLog(19, 1ull << 32, true), kMaxWindowLog);
  // Cut to the content, as libzstd cuts it.
  EXPECT_EQ(payloadWindowLog(19, 3 << 20, true), 22);

  const std::string content = sampleText(3 << 19, 3);
  for (bool longMatching : {true, false}) {
    CompressionSettings settings;
    settings.level = 19;
    settings.longMatching = longMatching;
    settings.threads = 8;
    Packed packed = compress(content, settings);
    ZSTD_frameHeader header;
    ASSERT_EQ(ZSTD_getFrameHeader(&header, packed.bytes.data(), packed.bytes.size()), 0u);
    EXPECT_LE(header.windowSize, 1ull << payloadWindowLog(19, content.size(), longMatching));
    EXPECT_EQ(header.frameContentSize, content.size());
    EXPECT_TRUE(header.checksumFlag);
    EXPECT_TRUE(decompress(packed.bytes) == content);
  }
}

// The split is handed to libzstd as it stands: libzstd clamps a piece or an
// overlap it does not take, silently, which would leave the payload cut in
// other pieces than these. An overlap of 0 would be libzstd's own choice.
TEST(PayloadCompressor, LibzstdTakesTheJobSplitAsCut) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ASSERT_NE(context, nullptr);
  ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, 2)));
  for (bool longMatching : {true, false}) {
    for (int level : {1, 3, 19, 22}) {
      for (uint64_t size = 1; size < (1ull << 36); size = size * 3 + 1) {
        SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes" +
                     (longMatching ? ", long matching" : ""));
        JobSplit split = payloadJobSplit(size, level, longMatching);
        ASSERT_LE(split.jobBytes, uint64_t{INT_MAX});
        int jobBytes = 0, overlapLog = 0;
        ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize, static_cast<int>(split.jobBytes))));
        ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_overlapLog, split.overlapLog)));
        ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_getParameter(context, ZSTD_c_jobSize, &jobBytes)));
        ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_getParameter(context, ZSTD_c_overlapLog, &overlapLog)));
        EXPECT_EQ(static_cast<uint64_t>(jobBytes), split.jobBytes);
        EXPECT_EQ(overlapLog, split.overlapLog);
        EXPECT_NE(split.overlapLog, 0);
      }
    }
  }
  ZSTD_freeCCtx(context);
}

}  // namespace
}  // namespace harrowmint::pack
