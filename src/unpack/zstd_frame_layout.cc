/*
 * Turns the bytes of frame and block headers into plain fields by table lookups, shifts and masks.
 * The descriptor byte is decoded first, since it tells how many bytes decodeFrameHeaderFields must
 * be given. Nothing is refused here: a reserved bit or block type is handed on to the caller.
 */
#include "unpack/zstd_frame_layout.h"

namespace harrowmint::zstd_frame {

uint64_t readLittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  // Runs from the last byte to the first, so the first ends up lowest: bytes 00 01 give 256, and
  // no bytes give 0.
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

FrameDescriptor decodeFrameDescriptor(unsigned char descriptor) {
  static constexpr size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
  // A single-segment frame always declares its size: flag 0 then means one byte.
  static constexpr size_t kContentSizeBytes[] = {0, 2, 4, 8};
  FrameDescriptor fields;
  fields.reservedBitSet = (descriptor & 0x08) != 0;
  fields.singleSegment = (descriptor & 0x20) != 0;
  fields.hasChecksum = (descriptor & 0x04) != 0;
  fields.dictionaryIdBytes = kDictionaryIdBytes[descriptor & 0x03];
  unsigned contentSizeFlag = descriptor >> 6;
  fields.contentSizeBytes = contentSizeFlag == 0 && fields.singleSegment ? 1 : kContentSizeBytes[contentSizeFlag];
  return fields;
}

FrameHeaderFields decodeFrameHeaderFields(const FrameDescriptor& descriptor, std::string_view fields) {
  FrameHeaderFields header;
  header.hasChecksum = descriptor.hasChecksum;
  header.namesDictionary = descriptor.dictionaryIdBytes != 0;
  unsigned char windowDescriptor = 0;
  if (!descriptor.singleSegment) {
    windowDescriptor = static_cast<unsigned char>(fields[0]);
    fields.remove_prefix(1);
  }
  fields.remove_prefix(descriptor.dictionaryIdBytes);
  if (descriptor.contentSizeBytes > 0) {
    uint64_t value = readLittleEndian(fields.substr(0, descriptor.contentSizeBytes));
    header.contentBytes = descriptor.contentSizeBytes == 2 ? value + 256 : value;
  }
  if (descriptor.singleSegment) {
    // Holds a value here, because a single-segment descriptor gives a content size of at least one
    // byte.
    header.windowBytes = *header.contentBytes;
  } else {
    uint64_t base = uint64_t{1} << (10 + (windowDescriptor >> 3));
    // For 0x89 the exponent is 17 and the mantissa 1: 134217728 + 16777216 = 150994944.
    header.windowBytes = base + base / 8 * (windowDescriptor & 0x07);
  }
  return header;
}

BlockHeader decodeBlockHeader(std::string_view bytes) {
  auto fields = static_cast<uint32_t>(readLittleEndian(bytes.substr(0, kBlockHeaderBytes)));
  // Bytes 1D 00 00 are 29: last block, type 2, size 3.
  return BlockHeader{(fields & 1) != 0, (fields >> 1) & 3, fields >> 3};
}

}  // namespace harrowmint::zstd_frame
