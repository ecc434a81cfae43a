#pragma once

// The Zstandard frame format (RFC 8878) as both ends of the payload see it:
// the launcher's decoding stage (unpack/decompress_payload) and the packing
// tool's reading of frame headers (pack/payload_frames). A payload is a
// sequence of frames, each a Zstandard frame or a skippable one, all numbers
// little-endian. A Zstandard frame is its magic number, a header (a
// descriptor byte, then the fields the descriptor announces), its blocks,
// each a 3-byte header and its content, and an optional 4-byte checksum.
// A skippable frame is its magic number, a 4-byte length and that many bytes.
// Only the layout lives here; what a reader refuses is its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace harrowmint::zstd_frame {

inline constexpr size_t kMagicBytes = 4;
inline constexpr uint32_t kFrameMagic = 0xFD2FB528;
// Skippable frames use sixteen magic numbers: these, whatever the low four
// bits hold.
inline constexpr uint32_t kSkippableMagic = 0x184D2A50;
inline constexpr uint32_t kSkippableMask = 0xFFFFFFF0;
inline constexpr size_t kSkippableLengthBytes = 4;
inline constexpr size_t kChecksumBytes = 4;
inline constexpr size_t kBlockHeaderBytes = 3;
// The longest frame header: magic, descriptor, window descriptor, dictionary
// id, content size.
inline constexpr size_t kMaxFrameHeaderBytes = kMagicBytes + 1 + 1 + 4 + 8;

constexpr bool isSkippableMagic(uint32_t magic) { return (magic & kSkippableMask) == kSkippableMagic; }

// The number count bytes encode, least significant first.
uint64_t readLittleEndian(std::string_view bytes);

// What the descriptor byte says about the fields after it.
struct FrameDescriptor {
  bool reservedBitSet = false;  // a frame whose reserved bit is set is invalid
  bool singleSegment = false;   // no window descriptor; the window is the content size
  bool hasChecksum = false;
  size_t dictionaryIdBytes = 0;  // 0 when the frame names no dictionary
  size_t contentSizeBytes = 0;   // 0 when the frame does not declare its size

  // The bytes of the header after the descriptor.
  size_t fieldBytes() const { return (singleSegment ? 0 : 1) + dictionaryIdBytes + contentSizeBytes; }
};

FrameDescriptor decodeFrameDescriptor(unsigned char descriptor);

// A frame header's meaning, from its descriptor and the fieldBytes() bytes
// after it.
struct FrameHeaderFields {
  uint64_t windowBytes = 0;
  std::optional<uint64_t> contentBytes;
  bool hasChecksum = false;
  bool namesDictionary = false;
};

// fields must hold exactly descriptor.fieldBytes() bytes. The window is
// 2^(10 + exponent) plus mantissa eighths of it, or the content size for a
// single-segment frame; a two-byte content size stores the size less 256.
FrameHeaderFields decodeFrameHeaderFields(const FrameDescriptor& descriptor, std::string_view fields);

// Block types.
inline constexpr unsigned kRawBlock = 0;
inline constexpr unsigned kRunLengthBlock = 1;  // one byte, repeated size times
inline constexpr unsigned kCompressedBlock = 2;
inline constexpr unsigned kReservedBlock = 3;  // invalid

struct BlockHeader {
  bool last = false;
  unsigned type = kRawBlock;
  uint32_t size = 0;  // decoded bytes for raw and run-length blocks, stored bytes for compressed ones

  // The bytes of the block after its header.
  uint32_t contentBytes() const { return type == kRunLengthBlock ? 1 : size; }
};

// bytes must hold exactly kBlockHeaderBytes bytes.
BlockHeader decodeBlockHeader(std::string_view bytes);

}  // namespace harrowmint::zstd_frame
