/*
 * Feeds hand-made and libzstd-made frame sequences to readPayloadFrames and checks the totals it
 * reports or the error it gives. The bytes go through a temporary file, because the reader takes a
 * descriptor. Two constant frames, one bare and one with size and checksum, are joined, cut and
 * extended to make many of the cases, and libzstd's own header reader confirms the results on a
 * real frame.
 */
#include "pack/payload/payload_frames.h"

#include <gtest/gtest.h>
// ZSTD_getFrameHeader, libzstd's own header reader, as the reference.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <optional>
#include <string>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::pack {
namespace {

using testing::littleEndian;
using testing::skippableFrame;
using testing::zstdFrameHeader;
using testing::zstdRawBlock;
using testing::zstdRleBlock;

// A failed open is recorded as a test failure and its error handed on, so the caller gets a Result
// either way.
Result<PayloadFrames> framesOf(const std::string& bytes) {
  testing::TempDir folder;
  testing::writeFile(folder / "payload.zst", bytes);
  auto file = openForReading(kCurrentDirectory, (folder / "payload.zst").string());
  EXPECT_TRUE(file.ok());
  if (!file) return file.failure();
  return readPayloadFrames(file->get());
}

// Given by count, because the literal "\0" alone would make an empty string. It stands before
// kPlain, which is built from it: constants here are initialised in the order they are defined.
const std::string kSmallestWindow(1, '\0');  // window descriptor: 2^10

// Descriptor bits: content-size flag (7-6), single segment (5), reserved (3),
// checksum (2), dictionary-id flag (1-0).
const std::string kPlain = zstdFrameHeader(0x00, kSmallestWindow) + zstdRawBlock("abc", true);  // window 1 KiB
// 0x64 is 0110 0100 in bits: size flag 1, single segment and checksum set. The block repeats one x
// 300 times. The bytes "ck4b" fill the checksum's place, and the reader is expected to pass over
// them.
const std::string kChecked =  // two-byte size (300 - 256), single segment, checksum
    zstdFrameHeader(0x64, littleEndian(44, 2)) + zstdRleBlock('x', 300, true) + "ck4b";

TEST(PayloadFrames, ReadsWhatTheHeadersDeclare) {
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t frames, skippable, window;
    std::optional<uint64_t> content;
    bool checksums;
  };
  // Over several frames the window is the largest one, sizes are summed unless a frame declares
  // none, and checksums is true only if no frame lacks one. In the mantissa case 0x3b has exponent
  // 7 and mantissa 3: 2^17 is 131072, three eighths of it 49152, together 180224.
  const Case cases[] = {
      {"no size, no checksum", kPlain, 1, 0, 1024, std::nullopt, false},
      {"single segment: the window is the content", kChecked, 1, 0, 300, 300, true},
      {"one-byte size of a single segment", zstdFrameHeader(0x20, "\x05") + zstdRawBlock("hello", true), 1, 0, 5, 5,
       false},
      {"window with a mantissa: 2^17 + 3/8 of it",
       zstdFrameHeader(0x00, "\x3b") + zstdRawBlock("a", false) + zstdRawBlock("b", true), 1, 0, 180224, std::nullopt,
       false},
      {"dictionary id and four-byte size",
       zstdFrameHeader(0x81, std::string("\x00\x07", 2) + littleEndian(3, 4)) + zstdRawBlock("abc", true), 1, 0, 1024,
       3, false},
      {"frames added up", skippableFrame("meta") + kChecked + kPlain + kChecked, 3, 1, 1024, std::nullopt, false},
      {"sizes added up", kChecked + skippableFrame("") + kChecked, 2, 1, 300, 600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto frames = framesOf(c.bytes);
    ASSERT_TRUE(frames.ok()) << frames.error();
    EXPECT_EQ(frames->frames, c.frames);
    EXPECT_EQ(frames->skippableFrames, c.skippable);
    EXPECT_EQ(frames->windowBytes, c.window);
    EXPECT_EQ(frames->contentBytes, c.content);
    EXPECT_EQ(frames->checksums, c.checksums);
    // Skippable frames count here too.
    EXPECT_EQ(frames->compressedBytes, c.bytes.size());
  }
}

TEST(PayloadFrames, AgreesWithLibzstdOnItsOwnFrame) {
  std::string data(200000, 'a');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  for (bool contentSize : {true, false}) {
    // A window of 2^15 bytes is smaller than the 200000 bytes of data, so libzstd writes a window
    // descriptor whether or not it stores the content size, and no single segment.
    std::string frame = testing::zstdCompress(data, {.level = 3, .windowLog = 15, .contentSize = contentSize});
    ZSTD_frameHeader header;
    ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
    auto frames = framesOf(frame);
    ASSERT_TRUE(frames.ok()) << frames.error();
    EXPECT_EQ(frames->windowBytes, header.windowSize);
    EXPECT_EQ(frames->contentBytes, contentSize ? std::optional<uint64_t>(data.size()) : std::nullopt);
    EXPECT_TRUE(frames->checksums);
  }
}

TEST(PayloadFrames, RefusesWhatIsNoSequenceOfFrames) {
  struct Case {
    const char* what;
    std::string bytes;
    ErrorName error;
  };
  // Four unknown bytes are a malformed frame, while the last case adds the first two bytes of a
  // valid magic and counts as a stream that ended early. The reserved block type is a header of
  // value 7: last-block bit 1, type 3, size 0.
  const Case cases[] = {
      {"empty file", "", ErrorName::MalformedFrame},
      {"skippable frame alone", skippableFrame("x"), ErrorName::MalformedFrame},
      {"unknown magic", "junk and more", ErrorName::MalformedFrame},
      {"reserved descriptor bit", zstdFrameHeader(0x08, kSmallestWindow) + zstdRawBlock("a", true),
       ErrorName::MalformedFrame},
      {"reserved block type", zstdFrameHeader(0x00, kSmallestWindow) + littleEndian(1 | 3 << 1, 3),
       ErrorName::MalformedBlock},
      {"block data cut short", kPlain.substr(0, kPlain.size() - 1), ErrorName::UnexpectedEndOfStream},
      {"checksum cut short", kChecked.substr(0, kChecked.size() - 2), ErrorName::UnexpectedEndOfStream},
      {"stray bytes after the last frame", kPlain + "\x28\xb5", ErrorName::UnexpectedEndOfStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto frames = framesOf(c.bytes);
    ASSERT_FALSE(frames.ok());
    EXPECT_EQ(frames.error(), c.error);
  }
}

}  // namespace
}  // namespace harrowmint::pack
