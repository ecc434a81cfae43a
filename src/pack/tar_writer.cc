/*
 * Writes a ustar archive as a stream of bytes to a sink. Each add call checks and builds its
 * header before sending anything, then sends header, data and zero padding in that order, so the
 * next entry starts on a block boundary. Entries follow one another in call order, and finish
 * comes once, after the last. When a call fails after its header went out, the stream holds a
 * partial entry and cannot be continued.
 */
#include "pack/tar_writer.h"

#include <cstring>

#include "launcher/file_calls.h"

namespace harrowmint::pack {

namespace {
constexpr size_t kCopyBufferBytes = 1 << 20;

// Rounds up to whole blocks: with 512-byte blocks, 0 stays 0, 1 becomes 512 and 513 becomes 1024.
uint64_t padded(uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

// digits octal digits, zero-filled, then a NUL when the field has room for one.
void putOctal(TarHeader& header, size_t offset, size_t width, uint64_t value) {
  // With width 12 the test shifts by 33 bits: a value below 8 GiB takes 11 digits and leaves the
  // header's zero byte as terminator, a larger one takes all 12. Digits beyond the width would be
  // lost, so callers bound the value first.
  size_t digits = value >> (3 * (width - 1)) ? width : width - 1;
  for (size_t i = digits; i-- > 0;) {
    header[offset + i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

void putText(TarHeader& header, size_t offset, std::string_view text) {
  if (text.empty()) return;  // an empty view may hold no pointer at all
  std::memcpy(header.data() + offset, text.data(), text.size());
}
}  // namespace

std::optional<TarNameSplit> splitTarName(std::string_view fullName) {
  if (fullName.empty() || fullName.size() > kTarMaxName) return std::nullopt;
  if (fullName.size() <= kTarNameField) return TarNameSplit{{}, fullName};
  // Takes the first slash that leaves a short enough name. For 120 bytes with slashes at 10 and 60
  // and a 100-byte name field, the first leaves 109, too long; the second gives a prefix of 60 and
  // a name of 59.
  for (size_t slash = fullName.find('/'); slash != std::string_view::npos; slash = fullName.find('/', slash + 1)) {
    // The slash's index is the prefix's length, and later slashes only make it longer.
    if (slash > kTarPrefixField) break;
    size_t rest = fullName.size() - slash - 1;
    // An empty prefix would drop the "/" on reading; an empty name would
    // turn the entry into the prefix's directory.
    if (slash > 0 && rest > 0 && rest <= kTarNameField) {
      return TarNameSplit{fullName.substr(0, slash), fullName.substr(slash + 1)};
    }
  }
  return std::nullopt;
}

Result<TarHeader> makeTarHeader(TarKind kind, std::string_view fullName, uint32_t mode, uint64_t size) {
  auto split = splitTarName(fullName);
  if (!split) return Failure{ErrorName::NameTooLong};
  if (kind == TarKind::SymbolicLink && size > kTarMaxLinkTarget) return Failure{ErrorName::NameTooLong};
  // Keeps the header in step with tarEntryBytes, which counts no data for a directory.
  if (kind == TarKind::Directory) size = 0;
  if (size > kTarMaxSize) return Failure{ErrorName::FileTooBig};

  TarHeader header{};
  putText(header, 0, split->name);
  putOctal(header, 100, 8, mode & 07777);
  // Owner and time are always zero, so equal names, modes and contents give equal bytes.
  putOctal(header, 108, 8, 0);   // uid
  putOctal(header, 116, 8, 0);   // gid
  putOctal(header, 124, 12, size);
  putOctal(header, 136, 12, 0);  // mtime
  header[156] = kind == TarKind::RegularFile ? '0' : kind == TarKind::Directory ? '5' : '2';
  // The literal is in two pieces because "\000" would be read as one octal escape; the length is
  // given because the text contains a NUL.
  putText(header, 257, std::string_view("ustar\0" "00", 8));
  putOctal(header, 329, 8, 0);   // device major
  putOctal(header, 337, 8, 0);   // device minor
  putText(header, 345, split->prefix);

  // The checksum is defined over the header with its own field filled with spaces, so this must
  // come after every other field and before the sum.
  std::memset(header.data() + 148, ' ', 8);
  uint32_t sum = 0;
  // char may be signed; without the cast, name bytes above 127 would lower the sum.
  for (char byte : header) sum += static_cast<unsigned char>(byte);
  putOctal(header, 148, 7, sum);  // six digits, then a NUL and the space
  header[154] = '\0';
  return header;
}

uint64_t tarEntryBytes(TarKind kind, uint64_t size) {
  return kTarBlock + (kind == TarKind::Directory ? 0 : padded(size));
}

TarWriter::TarWriter(Sink sink) : sink_(std::move(sink)) {}

Status TarWriter::emit(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto sent = sink_(bytes); !sent) return sent;
  // Counts only what the sink accepted.
  written_ += bytes.size();
  return {};
}

Status TarWriter::pad(uint64_t size) {
  static const char zeros[kTarBlock] = {};
  return emit(std::string_view(zeros, padded(size) - size));
}

Status TarWriter::addDirectory(std::string_view fullName, uint32_t mode) {
  auto header = makeTarHeader(TarKind::Directory, fullName, mode, 0);
  if (!header) return header.failure();
  return emit(std::string_view(header->data(), header->size()));
}

Status TarWriter::addSymbolicLink(std::string_view fullName, std::string_view target) {
  // Links carry no permission bits of their own on the launcher's side.
  auto header = makeTarHeader(TarKind::SymbolicLink, fullName, 0777, target.size());
  if (!header) return header.failure();
  if (auto sent = emit(std::string_view(header->data(), header->size())); !sent) return sent;
  // The target travels as the entry's data, its length in the header's size field, and is padded
  // like file content.
  if (auto sent = emit(target); !sent) return sent;
  return pad(target.size());
}

Status TarWriter::addFileBytes(std::string_view fullName, uint32_t mode, std::string_view data) {
  auto header = makeTarHeader(TarKind::RegularFile, fullName, mode, data.size());
  if (!header) return header.failure();
  if (auto sent = emit(std::string_view(header->data(), header->size())); !sent) return sent;
  if (auto sent = emit(data); !sent) return sent;
  return pad(data.size());
}

Status TarWriter::addFile(std::string_view fullName, uint32_t mode, uint64_t size, int fd) {
  auto header = makeTarHeader(TarKind::RegularFile, fullName, mode, size);
  if (!header) return header.failure();
  if (auto sent = emit(std::string_view(header->data(), header->size())); !sent) return sent;
  // Made at the first file and kept for later ones.
  if (buffer_.empty()) buffer_.resize(kCopyBufferBytes);
  uint64_t remaining = size;
  while (remaining > 0) {
    size_t ask = remaining < buffer_.size() ? static_cast<size_t>(remaining) : buffer_.size();
    auto got = readFull(fd, std::span<char>(buffer_.data(), ask));
    if (!got) return got.failure();
    // A file that shrank cannot fill the size its header promised, so the entry fails rather than
    // being padded out.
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

Status TarWriter::finish() {
  static const char zeros[kTarEndMarker] = {};
  return emit(std::string_view(zeros, sizeof zeros));
}

}  // namespace harrowmint::pack
