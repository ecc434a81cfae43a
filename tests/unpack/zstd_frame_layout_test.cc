// The frame layout's arithmetic: which fields a descriptor announces, what a
// window descriptor and a content size field mean, how a block header splits.

#include "unpack/zstd_frame_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace harrowmint::zstd_frame {
namespace {

TEST(ZstdFrameLayout, DescriptorAnnouncesItsFields) {
  struct Case {
    unsigned char descriptor;
    size_t dictionaryIdBytes;
    size_t contentSizeBytes;
    size_t fieldBytes;
  };
  const Case cases[] = {
      {0x00, 0, 0, 1},  // window descriptor only
      {0x20, 0, 1, 1},  // single segment: a one-byte size, no window descriptor
      {0x60, 0, 2, 2}, {0xA0, 0, 4, 4}, {0xE0, 0, 8, 8}, {0x40, 0, 2, 3},
      {0x01, 1, 0, 2}, {0x02, 2, 0, 3}, {0x03, 4, 0, 5}, {0xE3, 4, 8, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.descriptor));
    FrameDescriptor d = decodeFrameDescriptor(c.descriptor);
    EXPECT_EQ(d.dictionaryIdBytes, c.dictionaryIdBytes);
    EXPECT_EQ(d.contentSizeBytes, c.contentSizeBytes);
    EXPECT_EQ(d.fieldBytes(), c.fieldBytes);
  }
  EXPECT_TRUE(decodeFrameDescriptor(0x08).reservedBitSet);
  EXPECT_FALSE(decodeFrameDescriptor(0xF7).reservedBitSet);
  EXPECT_TRUE(decodeFrameDescriptor(0x04).hasChecksum);
}

TEST(ZstdFrameLayout, WindowDescriptorIsExponentAndEighths) {
  struct Case {
    unsigned char window;
    uint64_t bytes;
  };
  const Case cases[] = {
      {0x00, 1024},    {0x01, 1024 + 128}, {0x07, 1024 + 7 * 128},
      {0x50, 1 << 20}, {0x88, 1 << 27},    {0x89, (1 << 27) + (1 << 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.window));
    auto fields = decodeFrameHeaderFields(decodeFrameDescriptor(0x00), std::string(1, static_cast<char>(c.window)));
    EXPECT_EQ(fields.windowBytes, c.bytes);
    EXPECT_FALSE(fields.contentBytes.has_value());
  }
}

TEST(ZstdFrameLayout, ContentSizeFieldsAndSingleSegmentWindow) {
  // Two bytes store the size less 256; a single-segment window is the size.
  auto two = decodeFrameHeaderFields(decodeFrameDescriptor(0x60), std::string("\x01\x02", 2));
  EXPECT_EQ(two.contentBytes, uint64_t{0x0201 + 256});
  EXPECT_EQ(two.windowBytes, uint64_t{0x0201 + 256});
  auto one = decodeFrameHeaderFields(decodeFrameDescriptor(0x20), std::string("\x07", 1));
  EXPECT_EQ(one.contentBytes, uint64_t{7});
  // Window descriptor, a one-byte dictionary id, then four bytes of size.
  auto all = decodeFrameHeaderFields(decodeFrameDescriptor(0x81), std::string("\x50\x09\x10\x00\x00\x01", 6));
  EXPECT_TRUE(all.namesDictionary);
  EXPECT_EQ(all.windowBytes, uint64_t{1} << 20);
  EXPECT_EQ(all.contentBytes, uint64_t{0x01000010});
}

TEST(ZstdFrameLayout, BlockHeaderSplitsIntoLastTypeAndSize) {
  // size 5, run-length, last: 5 << 3 | 1 << 1 | 1
  BlockHeader rle = decodeBlockHeader(std::string("\x2B\x00\x00", 3));
  EXPECT_TRUE(rle.last);
  EXPECT_EQ(rle.type, kRunLengthBlock);
  EXPECT_EQ(rle.size, 5u);
  EXPECT_EQ(rle.contentBytes(), 1u);
  BlockHeader raw = decodeBlockHeader(std::string("\x00\x00\x10", 3));
  EXPECT_FALSE(raw.last);
  EXPECT_EQ(raw.type, kRawBlock);
  EXPECT_EQ(raw.size, 0x100000u >> 3);
  EXPECT_EQ(raw.contentBytes(), raw.size);
  EXPECT_EQ(decodeBlockHeader(std::string("\x06\x00\x00", 3)).type, kReservedBlock);
}

TEST(ZstdFrameLayout, SkippableMagicIgnoresItsLowBits) {
  EXPECT_TRUE(isSkippableMagic(0x184D2A50));
  EXPECT_TRUE(isSkippableMagic(0x184D2A5F));
  EXPECT_FALSE(isSkippableMagic(0x184D2A40));
  EXPECT_FALSE(isSkippableMagic(kFrameMagic));
}

}  // namespace
}  // namespace harrowmint::zstd_frame
