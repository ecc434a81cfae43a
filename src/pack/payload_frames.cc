#include "pack/payload_frames.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "launcher/base/file_calls.h"

namespace harrowmint::pack {

namespace {
constexpr uint32_t kFrameMagic = 0xFD2FB528;
constexpr uint32_t kSkippableMagic = 0x184D2A50;  // low four bits free
constexpr uint32_t kSkippableMask = 0xFFFFFFF0;
constexpr unsigned kReservedBlockType = 3;

// Sequential reads through one buffer; skipping reads and drops, so the
// payload need not be seekable.
class FrameInput {
 public:
  explicit FrameInput(int fd) : fd_(fd) {}

  // nullopt at the very end of the file, before any byte of a new frame.
  Result<std::optional<uint32_t>> magic() {
    if (auto filled = fill(1); !filled) return filled.failure();
    if (begin_ == end_) return std::optional<uint32_t>();
    auto value = little(4);
    if (!value) return value.failure();
    return std::optional<uint32_t>(static_cast<uint32_t>(*value));
  }

  Result<uint64_t> little(size_t bytes) {
    if (auto filled = fill(bytes); !filled) return filled.failure();
    if (end_ - begin_ < bytes) return Failure{ErrorName::UnexpectedEndOfStream};
    uint64_t value = 0;
    for (size_t k = bytes; k-- > 0;) value = value << 8 | static_cast<unsigned char>(buffer_[begin_ + k]);
    begin_ += bytes;
    consumed_ += bytes;
    return value;
  }

  Status skip(uint64_t bytes) {
    while (bytes > 0) {
      if (auto filled = fill(1); !filled) return filled;
      if (begin_ == end_) return Failure{ErrorName::UnexpectedEndOfStream};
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
    // Unread bytes move to the front to make room, which is what ends the life of earlier views.
    // With begin_ 65530, end_ 65536 and 18 wanted, 6 bytes move and at least 12 more are read
    // behind them.
    std::copy(buffer_ + begin_, buffer_ + end_, buffer_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < wanted) {
      auto got = readSome(fd_, std::span<char>(buffer_ + end_, sizeof buffer_ - end_));
      if (!got) return got.failure();
      // The end of the file is no failure here; the callers compare what is buffered with what
      // they need.
      if (*got == 0) break;
      end_ += *got;
    }
    return {};
  }

  int fd_;
  char buffer_[1 << 16];
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;
};

struct FrameHeader {
  uint64_t windowBytes = 0;
  std::optional<uint64_t> contentBytes;
  bool checksum = false;
};

Result<FrameHeader> readFrameHeader(FrameInput& input) {
  auto descriptor = input.little(1);
  if (!descriptor) return descriptor.failure();
  unsigned contentSizeFlag = static_cast<unsigned>(*descriptor >> 6);
  bool singleSegment = (*descriptor >> 5) & 1;
  if ((*descriptor >> 3) & 1) return Failure{ErrorName::MalformedFrame};  // reserved bit
  FrameHeader header;
  header.checksum = (*descriptor >> 2) & 1;
  unsigned dictionaryFlag = static_cast<unsigned>(*descriptor & 3);
  if (!singleSegment) {
    auto window = input.little(1);
    if (!window) return window.failure();
    uint64_t base = uint64_t{1} << (10 + (*window >> 3));
    header.windowBytes = base + base / 8 * (*window & 7);
  }
  if (dictionaryFlag != 0) {
    static constexpr size_t kDictionaryBytes[] = {0, 1, 2, 4};
    if (auto skipped = input.skip(kDictionaryBytes[dictionaryFlag]); !skipped) return skipped.failure();
  }
  static constexpr size_t kContentSizeBytes[] = {0, 2, 4, 8};
  size_t sizeBytes = contentSizeFlag == 0 && singleSegment ? 1 : kContentSizeBytes[contentSizeFlag];
  if (sizeBytes > 0) {
    auto size = input.little(sizeBytes);
    if (!size) return size.failure();
    // The two-byte field stores the size less 256.
    header.contentBytes = sizeBytes == 2 ? *size + 256 : *size;
    if (singleSegment) header.windowBytes = *header.contentBytes;
  }
  return header;
}

Status skipBlocks(FrameInput& input) {
  for (;;) {
    auto block = input.little(3);
    if (!block) return block.failure();
    bool last = *block & 1;
    unsigned type = static_cast<unsigned>((*block >> 1) & 3);
    uint64_t size = *block >> 3;
    if (type == kReservedBlockType) return Failure{ErrorName::MalformedBlock};
    // An RLE block stores its byte once, whatever the size says.
    if (auto skipped = input.skip(type == 1 ? 1 : size); !skipped) return skipped;
    if (last) return {};
  }
}
}  // namespace

Result<PayloadFrames> readPayloadFrames(int fd) {
  FrameInput input(fd);
  PayloadFrames frames;
  frames.contentBytes = 0;
  frames.checksums = true;
  for (;;) {
    auto magic = input.magic();
    if (!magic) return magic.failure();
    if (!magic->has_value()) break;
    if ((**magic & kSkippableMask) == kSkippableMagic) {
      auto length = input.little(4);
      if (!length) return length.failure();
      if (auto skipped = input.skip(*length); !skipped) return skipped.failure();
      ++frames.skippableFrames;
      continue;
    }
    if (**magic != kFrameMagic) return Failure{ErrorName::MalformedFrame};
    auto header = readFrameHeader(input);
    if (!header) return header.failure();
    if (auto skipped = skipBlocks(input); !skipped) return skipped.failure();
    if (header->checksum) {
      if (auto skipped = input.skip(4); !skipped) return skipped.failure();
    }
    ++frames.frames;
    frames.windowBytes = std::max(frames.windowBytes, header->windowBytes);
    if (frames.contentBytes && header->contentBytes) *frames.contentBytes += *header->contentBytes;
    else frames.contentBytes.reset();
    frames.checksums = frames.checksums && header->checksum;
  }
  if (frames.frames == 0) return Failure{ErrorName::MalformedFrame};
  frames.compressedBytes = input.consumed();
  return frames;
}

}  // namespace harrowmint::pack
