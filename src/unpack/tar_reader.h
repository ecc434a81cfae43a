#pragma once

// Reads the payload's tar archive strictly forward through one 4096-byte
// window, allocating nothing. The archive is laid out in 512-byte ustar blocks
// with the launcher's own rules: a symbolic link's target is its data (the
// link-name field is never read), a directory has no data area whatever its
// size says, extended headers ("x", "g") are passed over unread, the checksum
// is not verified, and the prefix field counts only under the magic "ustar\0".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher/base/byte_sink.h"
#include "launcher/base/result.h"
#include "unpack/ustar_layout.h"

namespace harrowmint {

inline constexpr size_t kTarWindowBytes = 4096;
inline constexpr size_t kTarLinkTargetBytes = 1024;  // longer targets are cut

// One header block where it lies in the reader's window; owns nothing and is
// valid only until the window changes.
class Header {
 public:
  explicit Header(const char* block) : block_(block) {}
  // The field's bytes up to the first NUL, or all of them when it holds
  // none. The name is str(ustar::kName), the prefix str(ustar::kPrefix).
  std::string_view str(ustar::Field f) const;
  // All of the field's bytes, NULs included.
  std::string_view field(ustar::Field f) const { return {block_ + f.offset, f.width}; }
  char byte(size_t offset) const { return block_[offset]; }

 private:
  const char* block_;
};

// One entry as nextEntry returns it. The name is a copy, so it stays valid
// while the entry's data moves through the window.
struct TarEntry {
  TarEntryKind kind = TarEntryKind::RegularFile;
  uint64_t size = 0;
  // Regular files only (0 for the other kinds). A mode text that is not empty,
  // does not begin with "-" and is no valid octal number gives 0: no
  // permission bits rather than a guessed set.
  uint32_t mode = 0;
  char nameBytes[ustar::kFullNameBytes];
  uint16_t nameLength = 0;

  std::string_view fullName() const { return {nameBytes, nameLength}; }
};

// Where readLinkTarget puts the target; owned by the caller.
struct LinkTargetBuffer {
  char bytes[kTarLinkTargetBytes];
};

class TarReader {
 public:
  // Over a handle open for reading, which the reader never closes.
  explicit TarReader(int file) : file_(file) {}
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next entry, or nullopt at the end of the archive: the first header
  // that is a regular file or link with size 0 and an empty full name (a block
  // of zeros), or the file ending exactly where a header would begin.
  // Extended headers before an entry are passed over inside.
  // Errors: the read table; "UnexpectedEndOfStream" for 1 to 511 bytes where
  // a header should be, or a file ending inside bytes still to be passed over;
  // "InvalidCharacter" or "Overflow" for the size text (parsed first, for any
  // type flag); "TarHeadersTooBig" for an extended header whose data is not
  // wholly in the window; "TarUnsupportedFileType" for a type flag other than
  // "0", NUL, "2", "5", "x", "g".
  // The data of a regular file, or of a symbolic link of size above 0, may be
  // read once, with copyData or readLinkTarget. Whatever of it the caller has
  // not consumed (none of it, or the rest after a sink's error) is passed
  // over first, with the reads and errors of copyData, so that data is never
  // read as a header. After the end of the archive or an error of the reader
  // (not of a sink) the reader is not used again.
  Result<std::optional<TarEntry>> nextEntry();

  // Hands exactly the entry's size bytes, in order, to sink in pieces taken
  // straight out of the window (at most 4096 bytes each), then passes over the
  // data area's padding. The sink's first error is returned unchanged and
  // nothing more is read; the next nextEntry passes over the rest, from the
  // piece the sink refused. Errors: the read table; "UnexpectedEndOfStream"
  // when a read brings less than the rest of the data area plus one header
  // block and the window does not already hold that much.
  Status copyData(ByteSink sink);

  // The first min(size, 1024) bytes of a symbolic link's data, copied into
  // into; the whole data area is passed over. Errors: the read table;
  // "UnexpectedEndOfStream" when the file ends inside those bytes.
  Result<std::string_view> readLinkTarget(LinkTargetBuffer& into);

 private:
  Status readAtLeast(size_t count);
  void moveToFront();
  void passOver(uint64_t count);
  Status dropBytesToSkip();
  // The next header block into the window, with the block after it where the
  // file has one; false when the file ends exactly where a header would begin.
  Result<bool> fetchHeader();
  // The data state after the header of entry.
  void beginData(const TarEntry& entry);
  // copyData's walk over the rest of the entry's data; sink may be null.
  Status walkData(const ByteSink* sink);

  int file_;
  size_t start_ = 0;  // [start_, end_) are the next unread archive bytes
  size_t end_ = 0;
  uint64_t toSkip_ = 0;  // passed over but not yet read from the file
  // Of the last entry: whether its data still waits for copyData or
  // readLinkTarget, its data bytes not yet handed on, and its data area
  // bytes (data and padding) not yet consumed.
  bool dataPending_ = false;
  uint64_t dataLeft_ = 0;
  uint64_t areaLeft_ = 0;
  char window_[kTarWindowBytes];
};

}  // namespace harrowmint
