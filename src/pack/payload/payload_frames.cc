/*
 * Adds up what a payload's frames declare, passing over the compressed data without decoding it.
 * readPayloadFrames reads one magic number at a time and, by its kind, either skips a skippable
 * frame by its length or goes through readFrameHeader, skipBlocks and the checksum. All of them
 * advance the same FrameInput, so each step must consume exactly its own bytes for the next magic
 * number to be found.
 */
#include "pack/payload/payload_frames.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "launcher/base/file_calls.h"
#include "unpack/zstd_frame_layout.h"

namespace harrowmint::pack {

namespace {
// Sequential reads through one buffer; skipping reads and drops, so the
// payload need not be seekable.
class FrameInput {
 public:
  explicit FrameInput(int fd) : fd_(fd) {}

  // nullopt at the very end of the file, before any byte of a new frame.
  Result<std::optional<uint32_t>> magic() {
    // One byte is enough to tell a clean end from a cut: with one to three bytes left, this passes
    // and little() fails with UnexpectedEndOfStream.
    if (auto filled = fill(1); !filled) return filled.failure();
    if (begin_ == end_) return std::optional<uint32_t>();
    auto value = little(zstd_frame::kMagicBytes);
    if (!value) return value.failure();
    return std::optional<uint32_t>(static_cast<uint32_t>(*value));
  }

  // The next count bytes (at most the buffer's length); the view lasts until
  // the next call.
  Result<std::string_view> take(size_t count) {
    if (auto filled = fill(count); !filled) return filled.failure();
    // fill() also succeeds when the file ends early, so the shortfall has to be caught here.
    if (end_ - begin_ < count) return Failure{ErrorName::UnexpectedEndOfStream};
    std::string_view bytes(buffer_ + begin_, count);
    begin_ += count;
    consumed_ += count;
    return bytes;
  }

  Result<uint64_t> little(size_t count) {
    auto bytes = take(count);
    if (!bytes) return bytes.failure();
    return zstd_frame::readLittleEndian(*bytes);
  }

  Status skip(uint64_t bytes) {
    while (bytes > 0) {
      if (auto filled = fill(1); !filled) return filled;
      if (begin_ == end_) return Failure{ErrorName::UnexpectedEndOfStream};
      // Only buffered bytes are dropped per round, so a skip may exceed the buffer: with full
      // reads, 150000 bytes go as 65536, 65536 and 18928.
      size_t step = static_cast<size_t>(std::min<uint64_t>(bytes, end_ - begin_));
      begin_ += step;
      consumed_ += step;
      bytes -= step;
    }
    return {};
  }

  uint64_t consumed() const { return consumed_; }

 private:
  // At least wanted bytes in the buffer, unless the file ends first.
  Status fill(size_t wanted) {
    if (end_ - begin_ >= wanted) return {};
    // Unread bytes move to the front to make room behind them, which is what invalidates views
    // handed out earlier.
    std::copy(buffer_ + begin_, buffer_ + end_, buffer_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < wanted) {
      auto got = readSome(fd_, std::span<char>(buffer_ + end_, sizeof buffer_ - end_));
      if (!got) return got.failure();
      if (*got == 0) break;
      end_ += *got;
    }
    return {};
  }

  int fd_;
  char buffer_[1 << 16];
  size_t begin_ = 0;
  size_t end_ = 0;
  // Counts bytes taken or skipped, not those merely read ahead into the buffer.
  uint64_t consumed_ = 0;
};

// Takes the header in two steps, because the first byte decides how many field bytes follow.
Result<zstd_frame::FrameHeaderFields> readFrameHeader(FrameInput& input) {
  auto descriptorByte = input.take(1);
  if (!descriptorByte) return descriptorByte.failure();
  auto descriptor = zstd_frame::decodeFrameDescriptor(static_cast<unsigned char>((*descriptorByte)[0]));
  if (descriptor.reservedBitSet) return Failure{ErrorName::MalformedFrame};
  auto fields = input.take(descriptor.fieldBytes());
  if (!fields) return fields.failure();
  return zstd_frame::decodeFrameHeaderFields(descriptor, *fields);
}

Status skipBlocks(FrameInput& input) {
  for (;;) {
    auto bytes = input.take(zstd_frame::kBlockHeaderBytes);
    if (!bytes) return bytes.failure();
    auto block = zstd_frame::decodeBlockHeader(*bytes);
    if (block.type == zstd_frame::kReservedBlock) return Failure{ErrorName::MalformedBlock};
    if (auto skipped = input.skip(block.contentBytes()); !skipped) return skipped;
    // Tested after the skip, since the last block can carry data too.
    if (block.last) return {};
  }
}
}  // namespace

Result<PayloadFrames> readPayloadFrames(int fd) {
  FrameInput input(fd);
  PayloadFrames frames;
  // Zero and true are the starting values for a sum and an "and" over the frames; skippable frames
  // leave both untouched.
  frames.contentBytes = 0;
  frames.checksums = true;
  for (;;) {
    auto magic = input.magic();
    if (!magic) return magic.failure();
    if (!magic->has_value()) break;
    if (zstd_frame::isSkippableMagic(**magic)) {
      auto length = input.little(zstd_frame::kSkippableLengthBytes);
      if (!length) return length.failure();
      if (auto skipped = input.skip(*length); !skipped) return skipped.failure();
      ++frames.skippableFrames;
      continue;
    }
    if (**magic != zstd_frame::kFrameMagic) return Failure{ErrorName::MalformedFrame};
    auto header = readFrameHeader(input);
    if (!header) return header.failure();
    if (auto skipped = skipBlocks(input); !skipped) return skipped.failure();
    // The checksum is stepped over, not compared with the content.
    if (header->hasChecksum) {
      if (auto skipped = input.skip(zstd_frame::kChecksumBytes); !skipped) return skipped.failure();
    }
    ++frames.frames;
    frames.windowBytes = std::max(frames.windowBytes, header->windowBytes);
    // Once one frame declares no size the sum stays empty: frames declaring 100, nothing and 50
    // give no total, not 150.
    if (frames.contentBytes && header->contentBytes)
      *frames.contentBytes += *header->contentBytes;
    else
      frames.contentBytes.reset();
    frames.checksums = frames.checksums && header->hasChecksum;
  }
  // Reached by an empty file and by one that holds skippable frames alone.
  if (frames.frames == 0) return Failure{ErrorName::MalformedFrame};
  frames.compressedBytes = input.consumed();
  return frames;
}

}  // namespace harrowmint::pack
