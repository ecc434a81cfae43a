/*
 * Produces zstd input in two ways: zstdCompress has the library make a real frame, while the other
 * functions put frames together by hand. A handmade frame is zstdFrameHeader followed by raw or
 * RLE blocks, the last of them flagged as such. These pieces do not check that they agree with
 * each other, so a test can also build frames that break the format.
 */
#include "support/zstd_frames.h"

#include <zstd.h>

#include <stdexcept>

namespace harrowmint::testing {

std::string zstdCompress(const std::string& data, const CompressOptions& options) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
  if (options.windowLog != 0) ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.windowLog);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, options.contentSize ? 1 : 0);
  // compressBound is the worst case for this size, so a single call has room for the whole frame.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t written = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
  // Freed before the error check, so the throw does not leak the context.
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(written)) throw std::runtime_error(ZSTD_getErrorName(written));
  out.resize(written);
  return out;
}

std::string littleEndian(uint64_t value, size_t bytes) {
  std::string out;
  // The lowest byte comes first: 0x1234 in 4 bytes is 34 12 00 00. Bytes beyond the requested
  // count are dropped.
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string zstdFrameHeader(uint8_t descriptor, const std::string& fieldsAfterDescriptor) {
  return littleEndian(0xFD2FB528u, 4) + static_cast<char>(descriptor) + fieldsAfterDescriptor;
}

namespace {
std::string blockHeader(bool last, uint32_t type, uint32_t size) {
  // Bit 0 marks the last block, bits 1 and 2 hold the type and the upper 21 the size. A last raw
  // block of 5 bytes gives 1 | 0 | 40 = 41, stored as 29 00 00.
  return littleEndian((last ? 1u : 0u) | (type << 1) | (size << 3), 3);
}
}  // namespace

std::string zstdRawBlock(const std::string& data, bool last) {
  return blockHeader(last, 0, static_cast<uint32_t>(data.size())) + data;
}

// The size field holds the repeat count, although just one byte follows the header.
std::string zstdRleBlock(char byte, uint32_t count, bool last) { return blockHeader(last, 1, count) + byte; }

std::string skippableFrame(const std::string& content, uint8_t magicVariant) {
  // Only the low four bits of the variant count, so 0x13 gives the same frame as 3.
  return littleEndian(0x184D2A50u + (magicVariant & 0x0F), 4) + littleEndian(content.size(), 4) + content;
}

}  // namespace harrowmint::testing
