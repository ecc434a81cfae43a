#include "unpack/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "launcher/base/file_calls.h"

namespace harrowmint {

namespace {
// Moving to the front only once start has passed this point keeps moves
// rare while always leaving room for a header and its first data block.
constexpr size_t kMoveThreshold = kTarWindowBytes - 2 * ustar::kBlockBytes;
// The header fetch wants a header and the block after it in the window, so
// that a small extended header or file arrives with its header.
constexpr size_t kHeaderDemand = 2 * ustar::kBlockBytes;

// Leading "0" characters go (spaces stay), then trailing spaces and NULs.
std::string_view trimNumeric(std::string_view field) {
  size_t zeros = 0;
  while (zeros < field.size() && field[zeros] == '0') ++zeros;
  field.remove_prefix(zeros);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  return field;
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Octal digits with "_" separators that neither begin nor end the text.
Result<uint64_t> parseOctalDigits(std::string_view text) {
  if (text.empty() || text.front() == '_' || text.back() == '_') return Failure{ErrorName::InvalidCharacter};
  uint64_t value = 0;
  for (char c : text) {
    if (c == '_') continue;
    if (!isOctalDigit(c)) return Failure{ErrorName::InvalidCharacter};
    if (value > (std::numeric_limits<uint64_t>::max() >> 3)) return Failure{ErrorName::Overflow};
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// An unsigned value may be written "-0"; any other negative one overflows.
Result<uint64_t> parseSize(std::string_view text) {
  if (text.empty()) return uint64_t{0};
  if (text.front() == '-') {
    std::string_view rest = text.substr(1);
    if (rest.empty() || rest.front() == '_' || rest.back() == '_') return Failure{ErrorName::InvalidCharacter};
    for (char c : rest) {
      if (c == '_') continue;
      if (!isOctalDigit(c)) return Failure{ErrorName::InvalidCharacter};
      if (c != '0') return Failure{ErrorName::Overflow};
    }
    return uint64_t{0};
  }
  if (text.front() == '+') text.remove_prefix(1);
  return parseOctalDigits(text);
}

// A bad mode must not stop the extraction; it just carries no bits.
uint32_t parseMode(std::string_view text) {
  if (text.empty() || text.front() == '-') return 0;
  if (text.front() == '+') text.remove_prefix(1);
  auto value = parseOctalDigits(text);
  if (!value || *value > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(*value);
}

void copyFullName(const Header& header, TarEntry& entry) {
  std::string_view name = header.str(ustar::kName);
  std::string_view prefix;
  if (header.field(ustar::kMagic) == ustar::kMagicText) prefix = header.str(ustar::kPrefix);
  size_t length = 0;
  if (!prefix.empty()) {
    std::memcpy(entry.nameBytes, prefix.data(), prefix.size());
    length = prefix.size();
    entry.nameBytes[length++] = '/';
  }
  std::memcpy(entry.nameBytes + length, name.data(), name.size());
  entry.nameLength = static_cast<uint16_t>(length + name.size());
}

// The entry's kind from its type flag (an old regular file's NUL already
// made "0"), and a regular file's mode.
Status setKindAndMode(const Header& header, char type, TarEntry& entry) {
  switch (type) {
    case ustar::kRegularFile:
      entry.kind = TarEntryKind::RegularFile;
      entry.mode = parseMode(trimNumeric(header.field(ustar::kMode)));
      return {};
    case ustar::kSymbolicLink:
      entry.kind = TarEntryKind::SymbolicLink;
      return {};
    case ustar::kDirectory:
      entry.kind = TarEntryKind::Directory;
      return {};
    default:
      return Failure{ErrorName::TarUnsupportedFileType};
  }
}
}  // namespace

std::string_view Header::str(ustar::Field f) const {
  const char* start = block_ + f.offset;
  const void* nul = std::memchr(start, '\0', f.width);
  size_t length = nul == nullptr ? f.width : static_cast<size_t>(static_cast<const char*>(nul) - start);
  return {start, length};
}

Status TarReader::readAtLeast(size_t count) {
  size_t arrived = 0;
  while (arrived < count) {
    auto got = readSome(file_, std::span<char>(window_ + end_, kTarWindowBytes - end_));
    if (!got) return got.failure();
    if (*got == 0) break;
    end_ += *got;
    arrived += *got;
  }
  return {};
}

void TarReader::moveToFront() {
  std::memmove(window_, window_ + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
}

void TarReader::passOver(uint64_t count) {
  size_t buffered = end_ - start_;
  if (count <= buffered) {
    start_ += static_cast<size_t>(count);
    return;
  }
  toSkip_ += count - buffered;
  start_ = end_;
}

Status TarReader::dropBytesToSkip() {
  // Nothing unread is in the window while bytes wait to be skipped, so the
  // whole window can take the reads.
  start_ = end_ = 0;
  while (toSkip_ > 0) {
    auto got = readSome(file_, std::span<char>(window_, kTarWindowBytes));
    if (!got) return got.failure();
    if (*got == 0) return Failure{ErrorName::UnexpectedEndOfStream};
    if (*got <= toSkip_) {
      toSkip_ -= *got;
      continue;
    }
    start_ = static_cast<size_t>(toSkip_);
    end_ = *got;
    toSkip_ = 0;
  }
  return {};
}

Result<bool> TarReader::fetchHeader() {
  if (toSkip_ > 0) {
    if (auto dropped = dropBytesToSkip(); !dropped) return dropped.failure();
  }
  if (start_ > kMoveThreshold) moveToFront();
  size_t buffered = end_ - start_;
  size_t want = buffered >= kHeaderDemand ? 0 : kHeaderDemand - buffered;
  if (auto read = readAtLeast(std::min(want, kTarWindowBytes - end_)); !read) return read.failure();
  if (end_ == start_) return false;
  if (end_ - start_ < ustar::kBlockBytes) return Failure{ErrorName::UnexpectedEndOfStream};
  return true;
}

void TarReader::beginData(const TarEntry& entry) {
  // A directory has no data area: the next header follows at once.
  bool hasArea = entry.kind != TarEntryKind::Directory;
  dataLeft_ = hasArea ? entry.size : 0;
  areaLeft_ = hasArea ? ustar::paddedToBlocks(entry.size) : 0;
  // Exactly the entries whose data copyData or readLinkTarget may take.
  // Passing over a file's data as copyData walks it gives a caller that takes
  // no data the same entries and errors as one that copies everything.
  dataPending_ =
      entry.kind == TarEntryKind::RegularFile || (entry.kind == TarEntryKind::SymbolicLink && entry.size > 0);
}

Result<std::optional<TarEntry>> TarReader::nextEntry() {
  if (dataPending_) {
    if (auto passed = walkData(nullptr); !passed) return passed.failure();
  }
  for (;;) {
    auto fetched = fetchHeader();
    if (!fetched) return fetched.failure();
    if (!*fetched) return std::optional<TarEntry>();

    Header header(window_ + start_);
    auto size = parseSize(trimNumeric(header.field(ustar::kSize)));
    if (!size) return size.failure();
    TarEntry entry;
    entry.size = *size;
    copyFullName(header, entry);
    char type = header.byte(ustar::kTypeFlag);
    if (type == ustar::kOldRegularFile) type = ustar::kRegularFile;
    // The header stays readable in the window until the next read.
    start_ += ustar::kBlockBytes;

    if ((type == ustar::kRegularFile || type == ustar::kSymbolicLink) && entry.size == 0 && entry.nameLength == 0) {
      return std::optional<TarEntry>();
    }
    if (type == ustar::kPaxExtendedHeader || type == ustar::kPaxGlobalHeader) {
      uint64_t padded = ustar::paddedToBlocks(entry.size);
      if (padded > end_ - start_) return Failure{ErrorName::TarHeadersTooBig};
      start_ += static_cast<size_t>(padded);
      continue;
    }
    if (auto kind = setKindAndMode(header, type, entry); !kind) return kind.failure();
    beginData(entry);
    return std::optional<TarEntry>(entry);
  }
}

Status TarReader::copyData(ByteSink sink) { return walkData(&sink); }

Status TarReader::walkData(const ByteSink* sink) {
  do {
    if (start_ > kMoveThreshold) moveToFront();
    // The rest of the data area and the next header together, so that a
    // small file and the header after it arrive in one read.
    uint64_t demand = areaLeft_ + ustar::kBlockBytes;
    size_t buffered = end_ - start_;
    uint64_t want = demand > buffered ? demand - buffered : 0;
    size_t ask = static_cast<size_t>(std::min<uint64_t>(want, kTarWindowBytes - end_));
    if (auto read = readAtLeast(ask); !read) return read;
    if (end_ - start_ < ask) return Failure{ErrorName::UnexpectedEndOfStream};
    size_t count = static_cast<size_t>(std::min<uint64_t>(dataLeft_, end_ - start_));
    if (count > 0 && sink != nullptr) {
      if (auto taken = (*sink)(std::string_view(window_ + start_, count)); !taken) return taken;
    }
    dataLeft_ -= count;
    areaLeft_ -= count;
    start_ += count;
  } while (dataLeft_ > 0);
  passOver(areaLeft_);
  areaLeft_ = 0;
  dataPending_ = false;
  return {};
}

Result<std::string_view> TarReader::readLinkTarget(LinkTargetBuffer& into) {
  size_t need = static_cast<size_t>(std::min<uint64_t>(dataLeft_, kTarLinkTargetBytes));
  while (end_ - start_ < need) {
    moveToFront();
    size_t before = end_;
    if (auto read = readAtLeast(ustar::kBlockBytes); !read) return read.failure();
    if (end_ == before) return Failure{ErrorName::UnexpectedEndOfStream};
  }
  std::memcpy(into.bytes, window_ + start_, need);
  passOver(areaLeft_);
  dataLeft_ = areaLeft_ = 0;
  dataPending_ = false;
  return std::string_view(into.bytes, need);
}

}  // namespace harrowmint
