#pragma once

// Writes tar archives in the launcher's dialect: ustar headers (magic
// "ustar\0", version "00", a correct checksum), names over 100 bytes split
// into prefix and name at a "/", a symbolic link's target as its data (size =
// target length, the link-name field left empty), directories of size 0,
// regular files with their permission bits, each entry's modification time
// as given (the launcher applies none; harrowmint-pack extract does), and
// zero owners with empty owner names, so that equal input gives equal bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/base/byte_sink.h"
#include "launcher/base/result.h"
#include "unpack/tar_reader.h"
#include "unpack/ustar_layout.h"

namespace harrowmint::pack {

// The launcher cuts targets at 1024 bytes and cannot make a link with a
// target of 1024 bytes or more.
inline constexpr size_t kTarMaxLinkTarget = kTarLinkTargetBytes - 1;
// Twelve octal digits fill the size field without a terminator.
inline constexpr uint64_t kTarMaxSize = (uint64_t{1} << (3 * ustar::kSize.width)) - 1;
// Likewise for the time field, of the same width.
inline constexpr uint64_t kTarMaxTime = (uint64_t{1} << (3 * ustar::kMtime.width)) - 1;

// How a full name lies in the header: prefix "/" name, or the name alone
// when prefix is empty.
struct TarNameSplit {
  std::string_view prefix;
  std::string_view name;
};

// The split the reader turns back into fullName: the name alone when it fits
// in 100 bytes, otherwise at the leftmost "/" that leaves at most 155 bytes
// before it and a non-empty name of at most 100 bytes after it. None when the
// name is empty, longer than 256 bytes, or has no such "/".
std::optional<TarNameSplit> splitTarName(std::string_view fullName);

using TarHeader = std::array<char, ustar::kBlockBytes>;

// One header block. Errors: "NameTooLong" for a name splitTarName refuses or
// a link target over kTarMaxLinkTarget, "FileTooBig" for a size over
// kTarMaxSize, "Overflow" for a time over kTarMaxTime. For links the size
// is the target length. modified is in whole seconds since 1970.
Result<TarHeader> makeTarHeader(TarEntryKind kind, std::string_view fullName, uint32_t mode, uint64_t size,
                                uint64_t modified = 0);

// The archive bytes one entry takes: its header and its padded data.
uint64_t tarEntryBytes(TarEntryKind kind, uint64_t size);

// Feeds the archive to sink in order. Directory names end in "/".
class TarWriter {
 public:
  // The sink's callable must outlive the writer.
  explicit TarWriter(ByteSink sink) : sink_(sink) {}

  // modified: as makeTarHeader takes it.
  Status addDirectory(std::string_view fullName, uint32_t mode, uint64_t modified = 0);
  Status addSymbolicLink(std::string_view fullName, std::string_view target, uint64_t modified = 0);
  // The header, then exactly size bytes read from fd, then the padding. A
  // file that ends early is "UnexpectedEndOfStream", one that has grown
  // "FileTooBig" (it changed while being packed); read errors by the read
  // table.
  Status addFile(std::string_view fullName, uint32_t mode, uint64_t size, int fd, uint64_t modified = 0);
  // The end marker: two blocks of zeros.
  Status finish();

  uint64_t bytesWritten() const { return written_; }

 private:
  Status emit(std::string_view bytes);
  Status pad(uint64_t size);

  ByteSink sink_;
  std::vector<char> buffer_;
  uint64_t written_ = 0;
};

}  // namespace harrowmint::pack
