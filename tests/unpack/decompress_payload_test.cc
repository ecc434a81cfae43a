#include "unpack/decompress_payload.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "launcher/error_name.h"
#include "launcher/file_calls.h"
#include "launcher/file_handle.h"
#include "support/captured_stderr.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint {
namespace {

using testing::littleEndian;
using testing::skippableFrame;
using testing::zstdCompress;
using testing::zstdFrameHeader;
using testing::zstdRawBlock;
using testing::zstdRleBlock;

struct Outcome {
  std::string error;  // the error's name, or "ok"
  std::string tarPath;
  std::optional<std::string> tarBytes;  // nullopt when no tar file was made
  std::string standardError;
};

struct Setup {
  std::string payloadName = "app.tar.zst";
  std::string workspace = "workspace";  // below the temporary folder
  bool createWorkspace = true;
  size_t memoryLimit = 0;
};

Outcome decompress(const testing::TempDir& dir, const std::string& payload, const Setup& setup = {}) {
  std::filesystem::path payloadPath = dir / ("Resources/" + setup.payloadName);
  testing::writeFile(payloadPath, payload);
  std::filesystem::path workspace = dir / setup.workspace;
  if (setup.createWorkspace) std::filesystem::create_directories(workspace);

  Allocator allocator;
  allocator.setLimitForTesting(setup.memoryLimit);
  PayloadResources resources;
  auto opened = openForReading(kCurrentDirectory, payloadPath.string());
  EXPECT_TRUE(opened.ok());
  resources.payload = FileHandle(opened.ok() ? *opened : -1);

  Outcome outcome;
  {
    testing::CapturedStandardError captured;
    auto tarPath = decompressPayload(allocator, resources, payloadPath.string(), workspace.string(), 0);
    outcome.standardError = captured.text();
    if (tarPath) {
      outcome.error = "ok";
      outcome.tarPath = std::string(*tarPath);
    } else {
      outcome.error = std::string(errorNameText(tarPath.error()));
    }
  }
  releasePayloadResources(allocator, resources);
  std::filesystem::path tarFile = workspace / setup.payloadName.substr(0, setup.payloadName.rfind('.'));
  if (std::filesystem::exists(tarFile)) outcome.tarBytes = testing::readFile(tarFile);
  return outcome;
}

Outcome decompress(const std::string& payload, const Setup& setup = {}) {
  testing::TempDir dir;
  return decompress(dir, payload, setup);
}

bool isSuccessLog(const std::string& text, const std::string& tarPath) {
  std::string prefix = "tarPath: " + tarPath + "\n";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  static const std::regex timing("Time taken to decompress: -?[0-9]+ ns\n");
  return std::regex_match(text.substr(prefix.size()), timing);
}

// A deterministic byte stream of the given size with some repetition in it,
// so that compressed blocks hold both literals and matches.
std::string sampleText(size_t size, uint64_t seed = 1) {
  static const char* const kWords[] = {"launcher ", "bundle ", "payload ", "frame ", "block ", "window ",
                                       "\n",        "tar ",    "0x1F ",    "zstd ",  "history "};
  std::string out;
  out.reserve(size + 16);
  uint64_t state = seed;
  while (out.size() < size) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out += kWords[(state >> 33) % 11];
    if ((state >> 20) % 7 == 0) out += static_cast<char>(state >> 40);
  }
  out.resize(size);
  return out;
}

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

// Frame structure and its error names, each case with the exact tar content
// it must leave behind.
struct Case {
  const char* name;
  std::string payload;
  std::string error;
  std::string tarBytes;
};

std::vector<Case> frameCases() {
  const std::string first = zstdCompress("first frame;");
  const std::string second = zstdCompress("second frame");
  std::string badChecksum = zstdCompress("checked content", {.checksum = true});
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x5A);
  const std::string twoBlocks = zstdRawBlock("abcdef", false) + zstdRawBlock("ghi", true);
  // The low 32 bits of XXH64("abc"), little-endian.
  const std::string checksummed = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abc", true) + "\x99\x09\x77\xad";
  const std::string wrongChecksum = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abc", true) + "\x11\x22\x33\x44";
  // The same frame with one byte of its stored block flipped: only the
  // checksum can tell.
  const std::string flippedStoredByte = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abd", true) + "\x99\x09\x77\xad";
  const std::string checksummedBlocks = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("a", false) +
                                        zstdRleBlock('b', 1, false) + zstdRawBlock("c", true) + "\x99\x09\x77\xad";

  return {
      {"empty payload", "", "ok", ""},
      {"only skippable frames", skippableFrame("abc") + skippableFrame(std::string(1300, 'x'), 15) + skippableFrame(""),
       "ok", ""},
      {"two frames back to back", first + second, "ok", "first frame;second frame"},
      {"two frames with a skippable one between", first + skippableFrame(std::string(700, 's'), 7) + second, "ok",
       "first frame;second frame"},
      {"empty frame made by libzstd", zstdCompress(""), "ok", ""},
      {"one trailing byte", first + "\x28", "MalformedFrame", "first frame;"},
      {"three trailing bytes", first + std::string("\x28\xb5\x2f", 3), "MalformedFrame", "first frame;"},
      {"four zero bytes after the last frame", first + std::string(4, '\0'), "MalformedFrame", "first frame;"},
      {"unknown magic number", "abcdefgh", "MalformedFrame", ""},
      {"window descriptor 0x88 (128 MiB)", zstdFrameHeader(0x00, "\x88") + zstdRawBlock("abc", true), "ok", "abc"},
      {"window descriptor 0x89", zstdFrameHeader(0x00, "\x89") + zstdRawBlock("abc", true), "MalformedFrame", ""},
      {"window descriptor 0x90", zstdFrameHeader(0x00, "\x90") + zstdRawBlock("abc", true), "MalformedFrame", ""},
      // A single-segment frame's window is its content size; the first block
      // gets written only when the window is accepted.
      {"single segment of 134217728 bytes", zstdFrameHeader(0xA0, littleEndian(134217728, 4)) +
       zstdRawBlock("abc", false), "MalformedFrame", "abc"},
      {"single segment of 134217729 bytes", zstdFrameHeader(0xA0, littleEndian(134217729, 4)) +
       zstdRawBlock("abc", false), "MalformedFrame", ""},
      {"dictionary field of one byte, value 0", zstdFrameHeader(0x01, std::string("\x50\x00", 2)) +
       zstdRawBlock("abc", true), "DictionaryIdFlagUnsupported", ""},
      {"dictionary field of four bytes, value 0", zstdFrameHeader(0x03, std::string("\x50\0\0\0\0", 5)) +
       zstdRawBlock("abc", true), "DictionaryIdFlagUnsupported", ""},
      {"dictionary header cut short", zstdFrameHeader(0x03, std::string("\x50\0\0", 3)), "MalformedFrame", ""},
      {"reserved descriptor bit", zstdFrameHeader(0x08, "\x50") + zstdRawBlock("abc", true), "MalformedFrame", ""},
      {"unused descriptor bit 4 is ignored", zstdFrameHeader(0x10, "\x50") + zstdRawBlock("abc", true), "ok", "abc"},
      {"wrong checksum made by libzstd", badChecksum, "ChecksumFailure", ""},
      {"hand-made checksum field", checksummed, "ok", "abc"},
      {"hand-made wrong checksum field", wrongChecksum, "ChecksumFailure", ""},
      {"flipped byte in a stored block", flippedStoredByte, "ChecksumFailure", ""},
      {"checksum over raw and rle blocks", checksummedBlocks, "ok", "abc"},
      {"checksum over the blocks before the last one", zstdFrameHeader(0x04, "\x50") + zstdRawBlock("ab", false) +
       zstdRawBlock("d", true) + "\x99\x09\x77\xad", "ChecksumFailure", "ab"},
      // The frame's content size is judged before its checksum.
      {"content size mismatch with a wrong checksum", zstdFrameHeader(0x84, "\x50" + littleEndian(4, 4)) +
       zstdRawBlock("abc", true) + "\x11\x22\x33\x44", "MalformedFrame", ""},
      {"cut inside the magic number", "\x28\xb5", "MalformedFrame", ""},
      {"cut inside the frame header", zstdFrameHeader(0x00, ""), "MalformedFrame", ""},
      {"cut inside a skippable frame", skippableFrame(std::string(100, 'k')).substr(0, 30), "MalformedFrame", ""},
      {"cut inside a block", kPlainHeader + twoBlocks.substr(0, twoBlocks.size() - 1), "MalformedBlock", "abcdef"},
      {"cut where a block header is due", kPlainHeader + zstdRawBlock("abcdef", false), "MalformedFrame", "abcdef"},
      {"cut inside a block header", kPlainHeader + zstdRawBlock("abcdef", false) + "\x01", "MalformedFrame", "abcdef"},
      {"cut inside the checksum", checksummed.substr(0, checksummed.size() - 2), "MalformedFrame", ""},
      {"content size larger than the content", zstdFrameHeader(0x80, "\x50" + littleEndian(100, 4)) +
       zstdRawBlock("hello ", false) + zstdRawBlock("world", true), "MalformedFrame", "hello "},
      {"content size exceeded before the last block", zstdFrameHeader(0x80, "\x50" + littleEndian(3, 4)) +
       zstdRawBlock("hello ", false) + zstdRawBlock("world", false) + zstdRawBlock("!", true), "MalformedFrame",
       "hello "},
      {"two-byte content size counts from 256", zstdFrameHeader(0x40, "\x50" + littleEndian(0, 2)) +
       zstdRleBlock('z', 256, true), "ok", std::string(256, 'z')},
      {"empty blocks", kPlainHeader + zstdRawBlock("", false) + zstdRleBlock('r', 0, false) +
       zstdRawBlock("x", false) + zstdRawBlock("", true), "ok", "x"},
      {"reserved block type", kPlainHeader + littleEndian(1 | (3 << 1) | (4 << 3), 3) + "abcd", "MalformedBlock", ""},
      // Window Descriptor 0x00: 1 KiB, which is then also the block maximum.
      {"block of the window's size", zstdFrameHeader(0x00, std::string(1, '\0')) + zstdRleBlock('m', 1024, true), "ok",
       std::string(1024, 'm')},
      {"block larger than the window", zstdFrameHeader(0x00, std::string(1, '\0')) + zstdRleBlock('m', 1025, true),
       "MalformedBlock", ""},
      {"raw block larger than the window", zstdFrameHeader(0x00, std::string(1, '\0')) +
       zstdRawBlock(std::string(1025, 'q'), true), "MalformedBlock", ""},
      {"compressed block of size 0", kPlainHeader + zstdRawBlock("kept", false) + littleEndian(1 | (2 << 1), 3),
       "MalformedBlock", "kept"},
      // Found by fuzzing: a single-segment frame of 6 bytes whose last block is
      // an empty compressed block, then its checksum.
      {"empty compressed last block after a raw block",
       std::string("\x28\xb5\x2f\xfd\x24\x06\x30\x00\x00\x66\x00\x28\x03\x00\x00\x05\x00\x00\xaf\xaf\x5e\x4d", 22),
       "MalformedBlock", std::string("\x66\x00\x28\x03\x00\x00", 6)},
      {"corrupt compressed block", kPlainHeader + littleEndian(1 | (2 << 1) | (4 << 3), 3) + "\xff\xff\xff\xff",
       "MalformedBlock", ""},
  };
}

TEST(DecompressPayload, FrameRulesAndErrorNames) {
  for (const Case& c : frameCases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Outcome outcome = decompress(dir, c.payload);
    std::string tarPath = (dir / "workspace/app.tar").string();
    EXPECT_EQ(outcome.error, c.error);
    ASSERT_TRUE(outcome.tarBytes.has_value());
    EXPECT_EQ(*outcome.tarBytes, c.tarBytes);
    if (c.error == "ok") {
      EXPECT_EQ(outcome.tarPath, tarPath);
      EXPECT_TRUE(isSuccessLog(outcome.standardError, tarPath)) << outcome.standardError;
    } else {
      EXPECT_EQ(outcome.standardError, "tarPath: " + tarPath + "\n");
    }
  }
}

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
    bool accepted;       // by this libzstd; a refused file must give one of the two names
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
