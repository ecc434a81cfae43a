#include "unpack/decompress_payload.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "launcher/base/error_name.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "support/captured_stderr.h"
#include "support/decompress_run.h"
#include "support/sample_text.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

using testing::decompress;
using testing::isSuccessLog;
using testing::sampleText;
using testing::zstdCompress;
using testing::zstdFrameHeader;
using testing::zstdRawBlock;
using testing::zstdRleBlock;
using Outcome = testing::DecompressOutcome;

std::string randomBytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  uint64_t state = seed;
  for (size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(state >> (8 * j));
  }
  return out;
}

// A frame made by libzstd's streaming interface without a pledged size, so
// that the frame declares the full window asked for (and no content size).
std::string streamCompress(const std::string& data, int level, bool longDistance) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  if (longDistance) ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  std::string out;
  std::string piece(ZSTD_CStreamOutSize(), '\0');
  // All input goes in with "continue" first: given everything at once with
  // "end", libzstd would learn the size and shrink the window to it.
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  size_t remaining = 0;
  for (ZSTD_EndDirective mode : {ZSTD_e_continue, ZSTD_e_end}) {
    do {
      ZSTD_outBuffer output{piece.data(), piece.size(), 0};
      remaining = ZSTD_compressStream2(context, &output, &input, mode);
      if (ZSTD_isError(remaining)) break;
      out.append(piece.data(), output.pos);
    } while (mode == ZSTD_e_continue ? input.pos < input.size : remaining != 0);
  }
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(remaining)) << ZSTD_getErrorName(remaining);
  return out;
}

// Window Descriptor 0x50: a 1 MiB window, no other field.
const std::string kPlainHeader = zstdFrameHeader(0x00, "\x50");

TEST(DecompressPayload, TarPathIsThePayloadNameLessItsLastExtension) {
  struct NameCase {
    std::string payloadName;
    std::string tarName;
  };
  for (const NameCase& c : {NameCase{"app.tar.zst", "app.tar"}, NameCase{"Payload.zst", "Payload"}}) {
    testing::TempDir dir;
    Outcome outcome = decompress(dir, zstdCompress("x"), {.payloadName = c.payloadName});
    EXPECT_EQ(outcome.error, "ok");
    EXPECT_EQ(outcome.tarPath, (dir / "workspace" / c.tarName).string());
    EXPECT_EQ(testing::readFile(dir / "workspace" / c.tarName), "x");
  }
}

// A workspace path chosen so that the tar path has exactly `length` bytes.
std::string workspaceForTarPath(const testing::TempDir& dir, size_t length) {
  std::string base = dir.path().string() + "/";
  std::string relative;
  size_t fixed = base.size() + std::string("/app.tar").size();
  while (fixed + relative.size() + 200 < length) relative += std::string(199, 'd') + "/";
  relative += std::string(length - fixed - relative.size(), 'e');
  return relative;
}

TEST(DecompressPayload, TarPathLengthLimit) {
  for (size_t length : {size_t{1023}, size_t{1024}}) {
    SCOPED_TRACE(length);
    testing::TempDir dir;
    std::string workspace = workspaceForTarPath(dir, length);
    std::string tarPath = (dir / workspace).string() + "/app.tar";
    ASSERT_EQ(tarPath.size(), length);
    Outcome outcome = decompress(dir, zstdCompress("limit"), {.workspace = workspace});
    if (length == 1023) {
      EXPECT_EQ(outcome.error, "ok");
      EXPECT_EQ(outcome.tarBytes, "limit");
      EXPECT_TRUE(isSuccessLog(outcome.standardError, tarPath));
    } else {
      EXPECT_EQ(outcome.error, "NameTooLong");
      EXPECT_EQ(outcome.standardError, "tarPath: " + tarPath + "\n");
    }
  }
}

TEST(DecompressPayload, FailuresBeforeDecoding) {
  testing::TempDir dir;
  // The window cannot be had: nothing else happens, not even the tarPath line.
  Outcome noMemory = decompress(dir, zstdCompress("x"), {.memoryLimit = 64 * 1024 * 1024});
  EXPECT_EQ(noMemory.error, "OutOfMemory");
  EXPECT_EQ(noMemory.standardError, "");
  EXPECT_FALSE(noMemory.tarBytes.has_value());

  // Creating the tar file fails by the open table, after the tarPath line.
  Outcome noWorkspace = decompress(dir, zstdCompress("x"), {.workspace = "missing", .createWorkspace = false});
  EXPECT_EQ(noWorkspace.error, "FileNotFound");
  EXPECT_EQ(noWorkspace.standardError, "tarPath: " + (dir / "missing/app.tar").string() + "\n");
}

TEST(DecompressPayload, ExistingTarFileIsTruncated) {
  testing::TempDir dir;
  testing::writeFile(dir / "workspace/app.tar", std::string(10000, 'o'));
  Outcome outcome = decompress(dir, zstdCompress("new"));
  EXPECT_EQ(outcome.error, "ok");
  EXPECT_EQ(outcome.tarBytes, "new");
}

TEST(DecompressPayload, BlocksLargerThanOneOutputChunk) {
  std::string data = sampleText(5000, 7);
  std::string payload = kPlainHeader + zstdRleBlock('a', 131072, false) + zstdRawBlock(data, false) +
                        zstdRleBlock('b', 4097, true) + zstdCompress(sampleText(1 << 20, 3), {.level = 3});
  Outcome outcome = decompress(payload);
  EXPECT_EQ(outcome.error, "ok");
  ASSERT_TRUE(outcome.tarBytes.has_value());
  EXPECT_TRUE(*outcome.tarBytes == std::string(131072, 'a') + data + std::string(4097, 'b') + sampleText(1 << 20, 3));
}

TEST(DecompressPayload, RealInputAtLevel19WithA128MiBWindow) {
  std::string data = sampleText(4 << 20, 11);
  std::string payload = streamCompress(data, 19, false);
  ASSERT_EQ(static_cast<unsigned char>(payload[5]), 0x88) << "expected a 2^27 window descriptor";
  Outcome outcome = decompress(payload);
  EXPECT_EQ(outcome.error, "ok");
  ASSERT_TRUE(outcome.tarBytes.has_value());
  EXPECT_EQ(outcome.tarBytes->size(), data.size());
  EXPECT_TRUE(*outcome.tarBytes == data);
}

// Matches reaching back almost a whole 128 MiB window, decoded after the
// ring has wrapped: the history they need must still be intact.
TEST(DecompressPayload, FullWindowHistorySurvivesTheRingWrap) {
  const size_t distance = (size_t{1} << 27) - 65536;
  std::string data = randomBytes(distance, 5);
  data += data.substr(0, 6 << 20);

  std::string payload = streamCompress(data, 1, true);
  ASSERT_EQ(static_cast<unsigned char>(payload[5]), 0x88);
  // Much of the repeated part must have been found at its far distance.
  ASSERT_LT(payload.size(), distance + (4 << 20));

  Outcome outcome = decompress(payload);
  EXPECT_EQ(outcome.error, "ok");
  ASSERT_TRUE(outcome.tarBytes.has_value());
  ASSERT_EQ(outcome.tarBytes->size(), data.size());
  EXPECT_TRUE(*outcome.tarBytes == data);
}

// The decoder's own golden vectors. Four of them depend on the linked
// libzstd's errata, so their expectation follows ZSTD_versionNumber().
TEST(DecompressPayload, GoldenVectors) {
  std::filesystem::path root = std::filesystem::path(SHARED_TESTDATA_DIR) / "zstd-golden";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "golden vectors not found at " << root;
  const unsigned version = ZSTD_versionNumber();

  struct Golden {
    std::string file;
    bool accepted;  // by this libzstd; a refused file must give one of the two names
    size_t size;
    std::string sha256;  // of the decoded bytes
  };
  const std::string hello = testing::sha256Hex("Hello World!\n");
  const std::vector<Golden> table = {
      {"golden-decompression/block-128k.zst", true, 131068,
       "672003418993584239ec5c79232de911699178ad820cd3ca9779abbfe7f7ba7d"},
      {"golden-decompression/empty-block.zst", true, 0, testing::sha256Hex("")},
      {"golden-decompression/rle-first-block.zst", true, 1048576,
       "30e14955ebf1352266dc2ff8067e68104607e750abb9d3b36582b8af909fcb58"},
      {"golden-decompression/zeroSeq_2B.zst", version >= 10506, 13, hello},
      {"golden-compression/huffman-compressed-larger", true, 142,
       "bedcbfbdf6c00799caab6430ce1b9afc0cbe20b2a576c53d8ba40a721734fe0f"},
      // Invalid frames that older decoders let through, with what they give.
      {"golden-decompression-errors/off0.bin.zst", version < 10506, 18, testing::sha256Hex(std::string(18, '\0'))},
      {"golden-decompression-errors/truncated_huff_state.zst", version <= 10506, 7,
       testing::sha256Hex(std::string("\0\x02\0\x02\0\x02\0", 7))},
      {"golden-decompression-errors/zeroSeq_extraneous.zst", version < 10506, 13, hello},
  };
  for (const Golden& g : table) {
    SCOPED_TRACE(g.file);
    Outcome outcome = decompress(testing::readFile(root / g.file));
    ASSERT_TRUE(outcome.tarBytes.has_value());
    if (g.accepted) {
      EXPECT_EQ(outcome.error, "ok");
      EXPECT_EQ(outcome.tarBytes->size(), g.size);
      EXPECT_EQ(testing::sha256Hex(*outcome.tarBytes), g.sha256);
    } else {
      EXPECT_TRUE(outcome.error == "MalformedBlock" || outcome.error == "MalformedFrame") << outcome.error;
    }
  }
}

TEST(DecompressPayload, GoldenCompressionInputsRoundTrip) {
  std::filesystem::path root = std::filesystem::path(SHARED_TESTDATA_DIR) / "zstd-golden/golden-compression";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "golden inputs not found at " << root;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    std::string input = testing::readFile(entry.path());
    for (const testing::CompressOptions& options :
         {testing::CompressOptions{.level = 3}, testing::CompressOptions{.level = 19, .windowLog = 27}}) {
      SCOPED_TRACE(entry.path().filename().string() + " at level " + std::to_string(options.level));
      Outcome outcome = decompress(zstdCompress(input, options));
      EXPECT_EQ(outcome.error, "ok");
      EXPECT_TRUE(outcome.tarBytes == input);
    }
  }
}

}  // namespace
}  // namespace harrowmint
