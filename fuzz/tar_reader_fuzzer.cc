// The tar reader over arbitrary bytes: every entry is walked the way the
// extraction walks it, to the end of the archive or the first error. Beyond
// the sanitizers, the reader's contract is checked: a file's data comes in
// exactly size bytes of pieces no longer than the window, a link target is
// no longer than min(size, 1024), names fit the full-name field, and only the
// reader's own error names come out.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "launcher/base/error_name.h"
#include "unpack/tar_reader.h"

namespace {
using namespace harrowmint;

bool readerMayFailWith(ErrorName name) {
  switch (name) {
    case ErrorName::UnexpectedEndOfStream:
    case ErrorName::InvalidCharacter:
    case ErrorName::Overflow:
    case ErrorName::TarHeadersTooBig:
    case ErrorName::TarUnsupportedFileType:
      return true;
    default:
      return false;
  }
}

void expectReaderError(ErrorName name) {
  if (!readerMayFailWith(name)) fuzzing::fail("unexpected reader error", std::string(errorNameText(name)));
}

void walk(int fd) {
  TarReader reader(fd);
  for (;;) {
    auto next = reader.nextEntry();
    if (!next) return expectReaderError(next.error());
    if (!next->has_value()) return;
    const TarEntry& entry = **next;
    if (entry.nameLength > ustar::kFullNameBytes) fuzzing::fail("name longer than the full-name field");
    if (entry.kind != TarEntryKind::RegularFile && entry.mode != 0) fuzzing::fail("mode on a non-file entry");

    if (entry.kind == TarEntryKind::RegularFile) {
      uint64_t delivered = 0;
      Status copied = reader.copyData([&](std::string_view piece) -> Status {
        if (piece.size() > kTarWindowBytes) fuzzing::fail("piece longer than the window");
        delivered += piece.size();
        return {};
      });
      if (!copied) return expectReaderError(copied.error());
      if (delivered != entry.size) fuzzing::fail("data length differs from the size field");
    } else if (entry.kind == TarEntryKind::SymbolicLink && entry.size > 0) {
      LinkTargetBuffer buffer;
      auto target = reader.readLinkTarget(buffer);
      if (!target) return expectReaderError(target.error());
      uint64_t expected = entry.size < kTarLinkTargetBytes ? entry.size : kTarLinkTargetBytes;
      if (target->size() != expected) fuzzing::fail("link target length");
      if (target->data() != buffer.bytes) fuzzing::fail("link target outside its buffer");
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = fuzzing::anonymousFileWith(data, size, "archive.tar");
  walk(fd);
  ::close(fd);
  return 0;
}
