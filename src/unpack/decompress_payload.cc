#include "unpack/decompress_payload.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "launcher/base/file_calls.h"
#include "launcher/base/platform.h"
#include "unpack/zstd_frame_layout.h"

namespace harrowmint {

namespace {

constexpr uint64_t kMaxWindowSize = 134217728;  // 2^27
constexpr size_t kBlockSizeLimit = 131072;      // 128 KiB, the format's own cap
constexpr size_t kOutputChunk = 4096;
constexpr size_t kSkipPiece = 512;
// Room for the largest block content; the reader needs nothing more, since a
// header or a checksum is never longer than a block.
constexpr size_t kInputBytes = kBlockSizeLimit;
constexpr size_t kAlignment = 64;

size_t roundUp(size_t value) { return (value + kAlignment - 1) / kAlignment * kAlignment; }

// The stage's one allocation, cut into its three uses. The ring comes first:
// it is the decoder's history window and the place where a decoded block
// waits until it is written out.
struct Buffers {
  std::span<char> ring;
  ZSTD_DCtx* decoder = nullptr;
  std::span<char> input;
};

// libzstd decodes a block only into contiguous memory and keeps history as
// "the segment before the last wrap" plus "everything since". A ring exactly
// as long as the largest window would lose history at every wrap of a frame
// with that window (the next block overwrites the oldest bytes while they are
// still in reach), so the ring gets the length libzstd itself names for its
// round-buffer use: window plus two blocks plus its copy slack.
size_t ringBytes() {
  size_t bytes = ZSTD_decodingBufferSize_min(kMaxWindowSize, ZSTD_CONTENTSIZE_UNKNOWN);
  return ZSTD_isError(bytes) ? 0 : roundUp(bytes);
}

Result<Buffers> obtainBuffers(Allocator& allocator, PayloadResources& resources) {
  size_t ring = ringBytes();
  if (ring == 0) return Failure{ErrorName::OutOfMemory};
  size_t decoderBytes = roundUp(ZSTD_estimateDCtxSize());
  auto block = allocator.allocatePages(ring + decoderBytes + kInputBytes);
  if (!block) return Failure{ErrorName::OutOfMemory};
  resources.window = *block;
  // The block is still mapped when the relaunch forks. Its filled pages
  // (up to the whole 128 MiB ring, some 33,000 page-table entries) would be
  // copied into the child at the fork and thrown away again at its exec,
  // while the launcher waits in fork.
  platform::adviseLargeBlock(*block);

  Buffers buffers;
  buffers.ring = block->subspan(0, ring);
  buffers.decoder = ZSTD_initStaticDCtx(block->data() + ring, decoderBytes);
  if (buffers.decoder == nullptr) return Failure{ErrorName::OutOfMemory};
  // The decoder hashes what it decodes for frames that carry a checksum;
  // verifyContentChecksum hands it the stored value.
  ZSTD_DCtx_setParameter(buffers.decoder, ZSTD_d_forceIgnoreChecksum, ZSTD_d_validateChecksum);
  buffers.input = block->subspan(ring + decoderBytes, kInputBytes);
  return buffers;
}

// Payload bytes through the stage's own buffer, so that a block's content
// reaches the decoder in one contiguous piece.
struct PayloadReader {
  int fd;
  std::span<char> buffer;
  size_t begin = 0;
  size_t end = 0;
};

// Up to count bytes (count at most the buffer's length), fewer only where the
// payload ends. The view lasts until the next call. Read table on failure.
Result<std::string_view> take(PayloadReader& reader, size_t count) {
  if (reader.end - reader.begin < count) {
    std::memmove(reader.buffer.data(), reader.buffer.data() + reader.begin, reader.end - reader.begin);
    reader.end -= reader.begin;
    reader.begin = 0;
    while (reader.end < count) {
      auto got = readSome(reader.fd, reader.buffer.subspan(reader.end));
      if (!got) return got.failure();
      if (*got == 0) break;
      reader.end += *got;
    }
  }
  size_t available = reader.end - reader.begin;
  std::string_view bytes(reader.buffer.data() + reader.begin, available < count ? available : count);
  reader.begin += bytes.size();
  return bytes;
}

// Exactly count bytes, or `failure` when the payload ends first or cannot be
// read: the read's own error name never leaves the stage.
Result<std::string_view> takeExactly(PayloadReader& reader, size_t count, ErrorName failure) {
  auto bytes = take(reader, count);
  if (!bytes || bytes->size() != count) return Failure{failure};
  return *bytes;
}

// A frame header's bytes, kept to be handed to the decoder, and their meaning.
struct FrameHeader {
  char bytes[zstd_frame::kMaxFrameHeaderBytes];
  size_t length = 0;
  zstd_frame::FrameHeaderFields fields;
};

// Reads the rest of a Zstandard frame header (the magic number is already in
// header.bytes) and applies the launcher's frame rules to it.
Status readFrameHeader(PayloadReader& reader, FrameHeader& header) {
  auto append = [&](size_t count) -> Result<const char*> {
    auto bytes = takeExactly(reader, count, ErrorName::MalformedFrame);
    if (!bytes) return bytes.failure();
    std::memcpy(header.bytes + header.length, bytes->data(), count);
    header.length += count;
    return header.bytes + header.length - count;
  };

  auto descriptorByte = append(1);
  if (!descriptorByte) return descriptorByte.failure();
  auto descriptor = zstd_frame::decodeFrameDescriptor(static_cast<unsigned char>(**descriptorByte));
  if (descriptor.reservedBitSet) return Failure{ErrorName::MalformedFrame};
  auto fields = append(descriptor.fieldBytes());
  if (!fields) return fields.failure();
  header.fields = zstd_frame::decodeFrameHeaderFields(descriptor, std::string_view(*fields, descriptor.fieldBytes()));
  // Only a complete header is judged for its dictionary, so a header cut
  // short is "MalformedFrame" whatever its flags say.
  if (header.fields.namesDictionary) return Failure{ErrorName::DictionaryIdFlagUnsupported};
  if (header.fields.windowBytes > kMaxWindowSize) return Failure{ErrorName::MalformedFrame};
  return {};
}

// Hands the header to the decoder in the pieces it asks for; it starts the
// frame afresh, with no history from earlier frames.
Status startDecoderFrame(ZSTD_DCtx* decoder, char* frameStart, const FrameHeader& header) {
  if (ZSTD_isError(ZSTD_decompressBegin(decoder))) return Failure{ErrorName::MalformedFrame};
  size_t offset = 0;
  while (offset < header.length) {
    size_t want = ZSTD_nextSrcSizeToDecompress(decoder);
    if (want == 0 || want > header.length - offset) return Failure{ErrorName::MalformedFrame};
    if (ZSTD_isError(ZSTD_decompressContinue(decoder, frameStart, 0, header.bytes + offset, want))) {
      return Failure{ErrorName::MalformedFrame};
    }
    offset += want;
  }
  if (ZSTD_nextInputType(decoder) != ZSTDnit_blockHeader) return Failure{ErrorName::MalformedFrame};
  return {};
}

// The frame's blocks were all shown to the decoder as middle ones, and it has
// hashed their content. An empty last block ends the frame for it, and the
// stored checksum then goes to its own comparison, so the hash is libzstd's
// and the names stay the stage's: a mismatch is "ChecksumFailure".
Status verifyContentChecksum(ZSTD_DCtx* decoder, char* outputEnd, std::string_view storedChecksum) {
  static constexpr char kEmptyLastRawBlock[3] = {1, 0, 0};
  if (ZSTD_nextSrcSizeToDecompress(decoder) != sizeof kEmptyLastRawBlock ||
      ZSTD_isError(ZSTD_decompressContinue(decoder, outputEnd, 0, kEmptyLastRawBlock, sizeof kEmptyLastRawBlock)) ||
      ZSTD_nextSrcSizeToDecompress(decoder) != storedChecksum.size()) {
    return Failure{ErrorName::MalformedFrame};
  }
  size_t result = ZSTD_decompressContinue(decoder, outputEnd, 0, storedChecksum.data(), storedChecksum.size());
  if (!ZSTD_isError(result)) return {};
  return Failure{ZSTD_getErrorCode(result) == ZSTD_error_checksum_wrong ? ErrorName::ChecksumFailure
                                                                        : ErrorName::MalformedFrame};
}

// Where the decoded bytes go: the tar file, or a tool's own descriptor.
struct DecodedOutput {
  int fd;
  uint64_t bytes = 0;  // written so far
};

Status writeOut(DecodedOutput& output, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t piece = bytes.size() < kOutputChunk ? bytes.size() : kOutputChunk;
    if (auto written = writeAll(output.fd, bytes.substr(0, piece)); !written) return written;
    output.bytes += piece;
    bytes.remove_prefix(piece);
  }
  return {};
}

// Takes a block header from the payload, checks it and shows it to the
// decoder.
Result<zstd_frame::BlockHeader> takeBlockHeader(PayloadReader& reader, Buffers& buffers, size_t blockMaximum,
                                                size_t position) {
  auto blockHeader = takeExactly(reader, zstd_frame::kBlockHeaderBytes, ErrorName::MalformedFrame);
  if (!blockHeader) return blockHeader.failure();
  char headerBytes[zstd_frame::kBlockHeaderBytes];
  std::memcpy(headerBytes, blockHeader->data(), sizeof headerBytes);
  auto block = zstd_frame::decodeBlockHeader(*blockHeader);
  if (block.type == zstd_frame::kReservedBlock || block.size > blockMaximum) return Failure{ErrorName::MalformedBlock};
  // A compressed block holds at least a literals and a sequences section
  // header; libzstd's buffer-less decoder would pass an empty one as an
  // empty block, so a corrupt payload would decode as a good one.
  if (block.type == zstd_frame::kCompressedBlock && block.size == 0) return Failure{ErrorName::MalformedBlock};

  // The frame's end (content size, checksum) is judged here, so the decoder
  // is shown every block as a middle one: it then never applies frame-end
  // rules of its own whose failures would carry the wrong name.
  headerBytes[0] = static_cast<char>(headerBytes[0] & ~1);
  if (ZSTD_nextSrcSizeToDecompress(buffers.decoder) != sizeof headerBytes ||
      ZSTD_isError(ZSTD_decompressContinue(buffers.decoder, buffers.ring.data() + position, 0, headerBytes,
                                           sizeof headerBytes))) {
    return Failure{ErrorName::MalformedBlock};
  }
  return block;
}

// Decodes the block's content into the ring, at position or, when a whole
// block might not fit there, at the ring's start; returns the bytes made.
Result<size_t> decodeBlockContent(PayloadReader& reader, Buffers& buffers, const zstd_frame::BlockHeader& block,
                                  size_t blockMaximum, size_t& position) {
  size_t contentBytes = block.contentBytes();
  if (contentBytes == 0) return size_t{0};
  auto content = takeExactly(reader, contentBytes, ErrorName::MalformedBlock);
  if (!content) return content.failure();
  // The round-buffer rule of the decoder: a block goes right after the
  // previous one unless a whole block might not fit, then to the start.
  if (buffers.ring.size() - position < blockMaximum) position = 0;
  size_t result = ZSTD_decompressContinue(buffers.decoder, buffers.ring.data() + position, blockMaximum,
                                          content->data(), contentBytes);
  if (ZSTD_isError(result)) return Failure{ErrorName::MalformedBlock};
  return result;
}

// After the last block: the stored checksum, where the header announces one,
// is taken, the content size compared, then the checksum.
Status finishFrame(PayloadReader& reader, Buffers& buffers, const FrameHeader& header, uint64_t decodedSize,
                   char* outputEnd) {
  std::optional<std::string_view> checksum;
  if (header.fields.hasChecksum) {
    auto stored = takeExactly(reader, zstd_frame::kChecksumBytes, ErrorName::MalformedFrame);
    if (!stored) return stored.failure();
    checksum = *stored;
  }
  const auto& declared = header.fields.contentBytes;
  if (declared && decodedSize != *declared) return Failure{ErrorName::MalformedFrame};
  if (checksum) return verifyContentChecksum(buffers.decoder, outputEnd, *checksum);
  return {};
}

// Blocks of one frame, each decoded into the ring and written out before the
// next is decoded, then the frame's end.
Status decodeFrameBlocks(PayloadReader& reader, Buffers& buffers, const FrameHeader& header, DecodedOutput& tarFile) {
  const uint64_t window = header.fields.windowBytes;
  const size_t blockMaximum = window < kBlockSizeLimit ? window : kBlockSizeLimit;
  size_t position = 0;
  uint64_t decodedSize = 0;
  for (;;) {
    auto block = takeBlockHeader(reader, buffers, blockMaximum, position);
    if (!block) return block.failure();
    auto produced = decodeBlockContent(reader, buffers, *block, blockMaximum, position);
    if (!produced) return produced.failure();

    const auto& declared = header.fields.contentBytes;
    if (declared && decodedSize > *declared) return Failure{ErrorName::MalformedFrame};
    decodedSize += *produced;
    if (block->last) {
      char* outputEnd = buffers.ring.data() + position + *produced;
      if (auto finished = finishFrame(reader, buffers, header, decodedSize, outputEnd); !finished) return finished;
    }

    if (auto written = writeOut(tarFile, std::string_view(buffers.ring.data() + position, *produced)); !written) {
      return written;
    }
    position += *produced;
    if (block->last) return {};
  }
}

// Frames and skippable frames until the payload ends where a magic number
// would begin.
Status decodePayload(PayloadReader& reader, Buffers& buffers, DecodedOutput& tarFile) {
  for (;;) {
    auto magicBytes = take(reader, zstd_frame::kMagicBytes);
    if (!magicBytes) return Failure{ErrorName::MalformedFrame};
    if (magicBytes->empty()) return {};
    if (magicBytes->size() != zstd_frame::kMagicBytes) return Failure{ErrorName::MalformedFrame};
    auto magic = static_cast<uint32_t>(zstd_frame::readLittleEndian(*magicBytes));

    if (zstd_frame::isSkippableMagic(magic)) {
      auto lengthBytes = takeExactly(reader, zstd_frame::kSkippableLengthBytes, ErrorName::MalformedFrame);
      if (!lengthBytes) return lengthBytes.failure();
      uint64_t remaining = zstd_frame::readLittleEndian(*lengthBytes);
      while (remaining > 0) {
        size_t piece = remaining < kSkipPiece ? static_cast<size_t>(remaining) : kSkipPiece;
        if (auto skipped = takeExactly(reader, piece, ErrorName::MalformedFrame); !skipped) {
          return skipped.failure();
        }
        remaining -= piece;
      }
      continue;
    }
    if (magic != zstd_frame::kFrameMagic) return Failure{ErrorName::MalformedFrame};

    FrameHeader header;
    std::memcpy(header.bytes, magicBytes->data(), zstd_frame::kMagicBytes);
    header.length = zstd_frame::kMagicBytes;
    if (auto read = readFrameHeader(reader, header); !read) return read;
    if (auto started = startDecoderFrame(buffers.decoder, buffers.ring.data(), header); !started) return started;
    if (auto decoded = decodeFrameBlocks(reader, buffers, header, tarFile); !decoded) return decoded;
  }
}
}  // namespace

void releasePayloadResources(Allocator& allocator, PayloadResources& resources) {
  resources.tarFile.close();
  allocator.releasePages(resources.window);
  resources.window = {};
  resources.payload.close();
}

Status decompressPayload(Allocator& allocator, PayloadResources& resources, std::string_view tarPath, Timestamp t0,
                         RunReport& report) {
  auto buffers = obtainBuffers(allocator, resources);
  if (!buffers) return buffers.failure();

  report.tarPath(tarPath);
  auto tarFile = createFileAt(kCurrentDirectory, tarPath, 0666);
  if (!tarFile) return tarFile.failure();
  resources.tarFile = std::move(*tarFile);

  PayloadReader reader{resources.payload.get(), buffers->input};
  DecodedOutput output{resources.tarFile.get()};
  if (auto decoded = decodePayload(reader, *buffers, output); !decoded) return decoded.failure();

  Timestamp t1 = currentTimestamp();
  report.decompressed(t1 - t0);
  return {};
}

Result<uint64_t> decompressPayloadInto(Allocator& allocator, PayloadResources& resources, int output) {
  auto buffers = obtainBuffers(allocator, resources);
  if (!buffers) return buffers.failure();
  PayloadReader reader{resources.payload.get(), buffers->input};
  DecodedOutput decoded{output};
  if (auto done = decodePayload(reader, *buffers, decoded); !done) return done.failure();
  return decoded.bytes;
}

}  // namespace harrowmint
