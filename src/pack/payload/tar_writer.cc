/*
 * Builds ustar headers and streams entries, block by block, into a sink. makeTarHeader checks the
 * values and fills one header; the add methods send it, then any data and zero padding, all
 * through emit, which keeps the byte count. A header goes out before its data, so the size must be
 * known beforehand, and a failure midway leaves part of an entry in the sink. finish comes after
 * the last entry.
 */
#include "pack/payload/tar_writer.h"

#include <cstring>

#include "launcher/base/file_calls.h"

namespace harrowmint::pack {

namespace {
constexpr size_t kCopyBufferBytes = 1 << 20;

using ustar::paddedToBlocks;

// digits octal digits, zero-filled, then a NUL when the field has room for one.
void putOctal(TarHeader& header, size_t offset, size_t width, uint64_t value) {
  // The full width is used only when the top digit is needed: in the 12-byte size field, sizes
  // below 8 GiB (8^11) take eleven digits and leave the last byte alone. Higher digits than the
  // field holds would be dropped, so callers check the range first.
  size_t digits = value >> (3 * (width - 1)) ? width : width - 1;
  for (size_t i = digits; i-- > 0;) {
    header[offset + i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

void putOctal(TarHeader& header, ustar::Field field, uint64_t value) {
  putOctal(header, field.offset, field.width, value);
}

// Copies without a terminator or a bounds check: the text must fit its field, and one that fills
// it has no NUL after it.
void putText(TarHeader& header, size_t offset, std::string_view text) {
  if (text.empty()) return;  // an empty view may hold no pointer at all
  std::memcpy(header.data() + offset, text.data(), text.size());
}

char typeFlag(TarEntryKind kind) {
  switch (kind) {
    case TarEntryKind::RegularFile:
      return ustar::kRegularFile;
    case TarEntryKind::Directory:
      return ustar::kDirectory;
    case TarEntryKind::SymbolicLink:
      return ustar::kSymbolicLink;
  }
  return ustar::kRegularFile;
}
}  // namespace

// Both parts are views into fullName, which must outlive the result.
std::optional<TarNameSplit> splitTarName(std::string_view fullName) {
  if (fullName.empty() || fullName.size() > ustar::kFullNameBytes) return std::nullopt;
  if (fullName.size() <= ustar::kName.width) return TarNameSplit{{}, fullName};
  // For 180 bytes with "/" at 60 and 120, the first leaves 119 bytes, too many for the name; the
  // second gives a prefix of 120 and a name of 59.
  for (size_t slash = fullName.find('/'); slash != std::string_view::npos; slash = fullName.find('/', slash + 1)) {
    if (slash > ustar::kPrefix.width) break;
    size_t rest = fullName.size() - slash - 1;
    // An empty prefix would drop the "/" on reading; an empty name would
    // turn the entry into the prefix's directory.
    if (slash > 0 && rest > 0 && rest <= ustar::kName.width) {
      return TarNameSplit{fullName.substr(0, slash), fullName.substr(slash + 1)};
    }
  }
  return std::nullopt;
}

Result<TarHeader> makeTarHeader(TarEntryKind kind, std::string_view fullName, uint32_t mode, uint64_t size,
                                uint64_t modified) {
  auto split = splitTarName(fullName);
  if (!split) return Failure{ErrorName::NameTooLong};
  if (kind == TarEntryKind::SymbolicLink && size > kTarMaxLinkTarget) return Failure{ErrorName::NameTooLong};
  // Comes before the size check, so a directory is never refused for its size.
  if (kind == TarEntryKind::Directory) size = 0;
  if (size > kTarMaxSize) return Failure{ErrorName::FileTooBig};
  if (modified > kTarMaxTime) return Failure{ErrorName::Overflow};

  // The zero fill supplies the NULs after short fields and leaves the link name and owner names
  // empty.
  TarHeader header{};
  putText(header, ustar::kName.offset, split->name);
  // Drops the file type bits of a stat mode: 0100644 becomes 0644.
  putOctal(header, ustar::kMode, mode & 07777);
  putOctal(header, ustar::kUid, 0);
  putOctal(header, ustar::kGid, 0);
  putOctal(header, ustar::kSize, size);
  putOctal(header, ustar::kMtime, modified);
  header[ustar::kTypeFlag] = typeFlag(kind);
  putText(header, ustar::kMagic.offset, ustar::kMagicText);
  putText(header, ustar::kVersion.offset, ustar::kVersionText);
  putOctal(header, ustar::kDevMajor, 0);
  putOctal(header, ustar::kDevMinor, 0);
  putText(header, ustar::kPrefix.offset, split->prefix);

  // The checksum is defined with its own field read as spaces, and it covers the other fields, so
  // this follows all of them.
  std::memset(header.data() + ustar::kChecksum.offset, ' ', ustar::kChecksum.width);
  uint32_t sum = 0;
  // Bytes count as unsigned: 0xC3 in a name adds 195, where a signed char would subtract 61.
  for (char byte : header) sum += static_cast<unsigned char>(byte);
  // Six digits (a sum of 512 bytes needs no more), then a NUL and the space.
  putOctal(header, ustar::kChecksum.offset, ustar::kChecksum.width - 1, sum);
  header[ustar::kChecksum.end() - 2] = '\0';
  return header;
}

// Has to agree with what the add methods emit: a file of 1000 bytes takes 512 + 1024 = 1536.
uint64_t tarEntryBytes(TarEntryKind kind, uint64_t size) {
  return ustar::kBlockBytes + (kind == TarEntryKind::Directory ? 0 : paddedToBlocks(size));
}

Status TarWriter::emit(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto sent = sink_(bytes); !sent) return sent;
  // Counted only once the sink has accepted the bytes, so a failed piece is left out.
  written_ += bytes.size();
  return {};
}

// Padding is always shorter than a block, so one block of zeros is enough: 24 bytes after 1000,
// none after 1024.
Status TarWriter::pad(uint64_t size) {
  static const char zeros[ustar::kBlockBytes] = {};
  return emit(std::string_view(zeros, paddedToBlocks(size) - size));
}

Status TarWriter::addDirectory(std::string_view fullName, uint32_t mode, uint64_t modified) {
  auto header = makeTarHeader(TarEntryKind::Directory, fullName, mode, 0, modified);
  if (!header) return header.failure();
  return emit(std::string_view(header->data(), header->size()));
}

Status TarWriter::addSymbolicLink(std::string_view fullName, std::string_view target, uint64_t modified) {
  // Links carry no permission bits of their own on the launcher's side.
  auto header = makeTarHeader(TarEntryKind::SymbolicLink, fullName, 0777, target.size(), modified);
  if (!header) return header.failure();
  if (auto sent = emit(std::string_view(header->data(), header->size())); !sent) return sent;
  if (auto sent = emit(target); !sent) return sent;
  return pad(target.size());
}

// Reads from where fd stands, so the caller positions it at the start of the data.
Status TarWriter::addFile(std::string_view fullName, uint32_t mode, uint64_t size, int fd, uint64_t modified) {
  auto header = makeTarHeader(TarEntryKind::RegularFile, fullName, mode, size, modified);
  if (!header) return header.failure();
  if (auto sent = emit(std::string_view(header->data(), header->size())); !sent) return sent;
  // Allocated at the first file and reused for later ones.
  if (buffer_.empty()) buffer_.resize(kCopyBufferBytes);
  uint64_t remaining = size;
  while (remaining > 0) {
    // Never asks beyond the promised size, so extra bytes stay unread for the probe below, which
    // also runs for a size of 0.
    size_t ask = remaining < buffer_.size() ? static_cast<size_t>(remaining) : buffer_.size();
    auto got = readFull(fd, std::span<char>(buffer_.data(), ask));
    if (!got) return got.failure();
    if (*got < ask) return Failure{ErrorName::UnexpectedEndOfStream};
    if (auto sent = emit(std::string_view(buffer_.data(), *got)); !sent) return sent;
    remaining -= *got;
  }
  // The header already promised size bytes; a file that grew since would
  // silently lose its tail.
  char probe;
  auto extra = readSome(fd, std::span<char>(&probe, 1));
  if (!extra) return extra.failure();
  if (*extra != 0) return Failure{ErrorName::FileTooBig};
  return pad(size);
}

// The marker goes through emit too, so bytesWritten() ends as the sum of tarEntryBytes over the
// entries plus kEndMarkerBytes.
Status TarWriter::finish() {
  static const char zeros[ustar::kEndMarkerBytes] = {};
  return emit(std::string_view(zeros, sizeof zeros));
}

}  // namespace harrowmint::pack
