#include "pack/payload/entry_times.h"

#include <memory>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "unpack/ustar_layout.h"

namespace harrowmint::pack {

namespace {
// The text of a field up to its first NUL.
std::string_view fieldText(const char* block, ustar::Field field) {
  std::string_view text(block + field.offset, field.width);
  return text.substr(0, text.find('\0'));
}

// Octal digits between optional spaces, as writers pad them.
std::optional<uint64_t> octalField(const char* block, ustar::Field field) {
  std::string_view text = fieldText(block, field);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 12) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Reads an archive block by block, passing over data areas by reading them.
class BlockReader {
 public:
  explicit BlockReader(int fd) : fd_(fd) {}
  Status next(char* block) {
    auto got = readFull(fd_, std::span<char>(block, ustar::kBlockBytes));
    if (!got) return got.failure();
    if (*got < ustar::kBlockBytes) return Failure{ErrorName::UnexpectedEndOfStream};
    return {};
  }
  Status skip(uint64_t bytes) {
    while (bytes > 0) {
      size_t ask = bytes < sizeof buffer_ ? static_cast<size_t>(bytes) : sizeof buffer_;
      auto got = readFull(fd_, std::span<char>(buffer_, ask));
      if (!got) return got.failure();
      if (*got < ask) return Failure{ErrorName::UnexpectedEndOfStream};
      bytes -= ask;
    }
    return {};
  }

 private:
  int fd_;
  char buffer_[1 << 16];
};
}  // namespace

Result<std::vector<EntryTime>> readEntryTimes(std::string_view tarPath) {
  return readEntryTimes(kCurrentDirectory, tarPath);
}

Result<std::vector<EntryTime>> readEntryTimes(int dir, std::string_view tarName) {
  auto opened = openForReading(dir, tarName);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  auto reader = std::make_unique<BlockReader>(file.get());
  std::vector<EntryTime> times;
  char block[ustar::kBlockBytes];
  for (;;) {
    if (auto read = reader->next(block); !read) return read.failure();
    std::string_view name = fieldText(block, ustar::kName);
    std::string_view sizeText = fieldText(block, ustar::kSize);
    char type = block[ustar::kTypeFlag] == ustar::kOldRegularFile ? ustar::kRegularFile : block[ustar::kTypeFlag];
    if (name.empty() && sizeText.empty() && (type == ustar::kRegularFile || type == ustar::kSymbolicLink)) break;
    auto size = octalField(block, ustar::kSize);
    if (!size) return Failure{ErrorName::InvalidCharacter};
    if (type == ustar::kPaxExtendedHeader || type == ustar::kPaxGlobalHeader) {
      if (auto skipped = reader->skip(ustar::paddedToBlocks(*size)); !skipped) return skipped.failure();
      continue;
    }
    if (type != ustar::kRegularFile && type != ustar::kSymbolicLink && type != ustar::kDirectory) {
      return Failure{ErrorName::TarUnsupportedFileType};
    }
    std::string fullName;
    if (std::string_view(block + ustar::kMagic.offset, ustar::kMagic.width) == ustar::kMagicText) {
      std::string_view prefix = fieldText(block, ustar::kPrefix);
      if (!prefix.empty()) fullName = std::string(prefix) + "/";
    }
    fullName += name;
    times.push_back({std::move(fullName), octalField(block, ustar::kMtime)});
    if (type != ustar::kDirectory) {
      if (auto skipped = reader->skip(ustar::paddedToBlocks(*size)); !skipped) return skipped.failure();
    }
  }
  return times;
}

}  // namespace harrowmint::pack
