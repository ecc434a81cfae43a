// The Zstandard stage's frame rules and their error names, as one table of
// payloads built byte by byte, each with the exact tar content it leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decompress_run.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"
#include "unpack/decompress_payload.h"

namespace harrowmint {
namespace {

using testing::isSuccessLog;
using testing::littleEndian;
using testing::skippableFrame;
using testing::zstdCompress;
using testing::zstdFrameHeader;
using testing::zstdRawBlock;
using testing::zstdRleBlock;
using Outcome = testing::DecompressOutcome;

// Window Descriptor 0x50: a 1 MiB window, no other field.
const std::string kPlainHeader = zstdFrameHeader(0x00, "\x50");

// Frame structure and its error names, each case with the exact tar content
// it must leave behind.
struct Case {
  // Goes into SCOPED_TRACE, so this text is what tells the rows apart in a failure message.
  const char* name;
  // The whole input, zero bytes included. A literal with a zero byte in it needs the constructor
  // that takes a length, because conversion from a plain literal stops at the first zero:
  // std::string("\x50\x00", 2) holds two bytes, while "\x50\x00" alone would give one.
  std::string payload;
  // Either "ok" or the name of the error. The value "ok" also selects which log the test expects.
  std::string error;
  // Counts for failing rows too, since output written before the error stays in the file. A
  // frame's last block reaches the file only once the frame's closing checks pass: "ab" and then a
  // last block "d" with a checksum that does not match leaves "ab".
  std::string tarBytes;
};

// Builds the rows at run time, as some payloads come out of libzstd. Several refused rows have an
// accepted neighbour one step away, such as blocks of 1025 and 1024 bytes in a 1 KiB window, so a
// limit that moves in either direction fails a row.
std::vector<Case> frameCases() {
  // Complete frames with the default options. Rows that put damage after this one expect "first
  // frame;" in the tar file, which shows that the output of a finished frame outlives a later
  // error.
  const std::string first = zstdCompress("first frame;");
  const std::string second = zstdCompress("second frame");
  // The checksum takes up the last four bytes of the frame, so damage to the final byte leaves the
  // header and the blocks valid and reaches the checksum comparison.
  std::string badChecksum = zstdCompress("checked content", {.checksum = true});
  // XOR with a nonzero mask changes the byte whatever value it had, so the stored checksum cannot
  // match by luck.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x5A);
  // A frame body without its header: two block headers of 3 bytes with 6 and 3 bytes of data, 15
  // bytes in all. The row that drops the last byte cuts into "ghi" and leaves "abcdef" whole,
  // hence the content it expects.
  const std::string twoBlocks = zstdRawBlock("abcdef", false) + zstdRawBlock("ghi", true);
  // The low 32 bits of XXH64("abc"), little-endian.
  const std::string checksummed = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abc", true) + "\x99\x09\x77\xad";
  // Descriptor bit 2 (0x04) announces the four checksum bytes. Header and block equal those of the
  // accepted frame above, so the checksum field alone decides the outcome.
  const std::string wrongChecksum = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abc", true) + "\x11\x22\x33\x44";
  // The same frame with one byte of its stored block flipped: only the
  // checksum can tell.
  const std::string flippedStoredByte = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("abd", true) + "\x99\x09\x77\xad";
  // The three blocks decode to "abc", so the same four bytes must match. The checksum covers the
  // decoded content of the whole frame: hashing the stored bytes, leaving out the RLE block or
  // starting again at each block would fail this row.
  const std::string checksummedBlocks = zstdFrameHeader(0x04, "\x50") + zstdRawBlock("a", false) +
                                        zstdRleBlock('b', 1, false) + zstdRawBlock("c", true) + "\x99\x09\x77\xad";

  // A window descriptor holds an exponent in its upper five bits and eighths in its lower three:
  // 0x88 is 2^(10+17), 128 MiB, and 0x89 adds one eighth, 144 MiB. The single-segment rows never
  // send a last block, so both fail, and only "abc" in the tar file tells that the window was
  // accepted. Block headers made with littleEndian have the last-block flag in bit 0, the type in
  // bits 1 and 2 and the size from bit 3: 1 | (3 << 1) | (4 << 3) is 39, a last block of type 3
  // and size 4.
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
      {"single segment of 134217728 bytes",
       zstdFrameHeader(0xA0, littleEndian(134217728, 4)) + zstdRawBlock("abc", false), "MalformedFrame", "abc"},
      {"single segment of 134217729 bytes",
       zstdFrameHeader(0xA0, littleEndian(134217729, 4)) + zstdRawBlock("abc", false), "MalformedFrame", ""},
      {"dictionary field of one byte, value 0",
       zstdFrameHeader(0x01, std::string("\x50\x00", 2)) + zstdRawBlock("abc", true), "DictionaryIdFlagUnsupported",
       ""},
      {"dictionary field of four bytes, value 0",
       zstdFrameHeader(0x03, std::string("\x50\0\0\0\0", 5)) + zstdRawBlock("abc", true), "DictionaryIdFlagUnsupported",
       ""},
      {"dictionary header cut short", zstdFrameHeader(0x03, std::string("\x50\0\0", 3)), "MalformedFrame", ""},
      {"reserved descriptor bit", zstdFrameHeader(0x08, "\x50") + zstdRawBlock("abc", true), "MalformedFrame", ""},
      {"unused descriptor bit 4 is ignored", zstdFrameHeader(0x10, "\x50") + zstdRawBlock("abc", true), "ok", "abc"},
      {"wrong checksum made by libzstd", badChecksum, "ChecksumFailure", ""},
      {"hand-made checksum field", checksummed, "ok", "abc"},
      {"hand-made wrong checksum field", wrongChecksum, "ChecksumFailure", ""},
      {"flipped byte in a stored block", flippedStoredByte, "ChecksumFailure", ""},
      {"checksum over raw and rle blocks", checksummedBlocks, "ok", "abc"},
      {"checksum over the blocks before the last one",
       zstdFrameHeader(0x04, "\x50") + zstdRawBlock("ab", false) + zstdRawBlock("d", true) + "\x99\x09\x77\xad",
       "ChecksumFailure", "ab"},
      // The frame's content size is judged before its checksum.
      {"content size mismatch with a wrong checksum",
       zstdFrameHeader(0x84, std::string("\x50").append(littleEndian(4, 4))) + zstdRawBlock("abc", true) +
           "\x11\x22\x33\x44",
       "MalformedFrame", ""},
      {"cut inside the magic number", "\x28\xb5", "MalformedFrame", ""},
      {"cut inside the frame header", zstdFrameHeader(0x00, ""), "MalformedFrame", ""},
      {"cut inside a skippable frame", skippableFrame(std::string(100, 'k')).substr(0, 30), "MalformedFrame", ""},
      {"cut inside a block", kPlainHeader + twoBlocks.substr(0, twoBlocks.size() - 1), "MalformedBlock", "abcdef"},
      {"cut where a block header is due", kPlainHeader + zstdRawBlock("abcdef", false), "MalformedFrame", "abcdef"},
      {"cut inside a block header", kPlainHeader + zstdRawBlock("abcdef", false) + "\x01", "MalformedFrame", "abcdef"},
      {"cut inside the checksum", checksummed.substr(0, checksummed.size() - 2), "MalformedFrame", ""},
      {"content size larger than the content",
       zstdFrameHeader(0x80, std::string("\x50").append(littleEndian(100, 4))) + zstdRawBlock("hello ", false) +
           zstdRawBlock("world", true),
       "MalformedFrame", "hello "},
      {"content size exceeded before the last block",
       zstdFrameHeader(0x80, std::string("\x50").append(littleEndian(3, 4))) + zstdRawBlock("hello ", false) +
           zstdRawBlock("world", false) + zstdRawBlock("!", true),
       "MalformedFrame", "hello "},
      {"two-byte content size counts from 256",
       zstdFrameHeader(0x40, std::string("\x50").append(littleEndian(0, 2))) + zstdRleBlock('z', 256, true), "ok",
       std::string(256, 'z')},
      {"empty blocks",
       kPlainHeader + zstdRawBlock("", false) + zstdRleBlock('r', 0, false) + zstdRawBlock("x", false) +
           zstdRawBlock("", true),
       "ok", "x"},
      {"reserved block type", kPlainHeader + littleEndian(1 | (3 << 1) | (4 << 3), 3) + "abcd", "MalformedBlock", ""},
      // Window Descriptor 0x00: 1 KiB, which is then also the block maximum.
      {"block of the window's size", zstdFrameHeader(0x00, std::string(1, '\0')) + zstdRleBlock('m', 1024, true), "ok",
       std::string(1024, 'm')},
      {"block larger than the window", zstdFrameHeader(0x00, std::string(1, '\0')) + zstdRleBlock('m', 1025, true),
       "MalformedBlock", ""},
      {"raw block larger than the window",
       zstdFrameHeader(0x00, std::string(1, '\0')) + zstdRawBlock(std::string(1025, 'q'), true), "MalformedBlock", ""},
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
    // A new directory for each row, so that an app.tar left by an earlier row cannot pass for this
    // row's output.
    testing::TempDir dir;
    // No using declaration names decompress here: it is found through the namespace of its
    // argument dir, so a call without that argument would need testing:: in front.
    Outcome outcome = decompress(dir, c.payload);
    std::string tarPath = (dir / "workspace/app.tar").string();
    EXPECT_EQ(outcome.error, c.error);
    // Holds for failing rows as well: the tar file is created before the first frame is judged, so
    // even an unknown magic number leaves an empty file. The assertion guards the dereference
    // below, and its failure ends the test without running the remaining rows.
    ASSERT_TRUE(outcome.tarBytes.has_value());
    EXPECT_EQ(*outcome.tarBytes, c.tarBytes);
    if (c.error == "ok") {
      EXPECT_EQ(outcome.tarPath, tarPath);
      EXPECT_TRUE(isSuccessLog(outcome.standardError, tarPath)) << outcome.standardError;
    } else {
      // The path line is written before decoding starts, so a failed run has it too. The exact
      // comparison also rules out any further output on failure.
      EXPECT_EQ(outcome.standardError, "tarPath: " + tarPath + "\n");
    }
  }
}

}  // namespace
}  // namespace harrowmint
