/*
 * Runs a TarReader over archive bytes and turns what it reports into plain values a test can
 * compare. readArchive puts the bytes in a temporary file through ArchiveFile, then asks for
 * entries one after another, fetching each file's data or link's target before moving on. Reading
 * stops at the archive's end or at the first error, and outcome.ending says which. pattern and
 * fileFields make input for such archives.
 */
#include "support/tar_reading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace harrowmint::testing {

ArchiveFile::ArchiveFile(const std::string& bytes) {
  writeFile(dir_ / "archive.tar", bytes);
  fd_ = ::open((dir_ / "archive.tar").c_str(), O_RDONLY | O_CLOEXEC);
}

// The body runs before the members are destroyed, so the descriptor is closed before dir_ removes
// the file.
ArchiveFile::~ArchiveFile() { ::close(fd_); }

std::string ending(ErrorName error) { return std::string(errorNameText(error)); }

ReadOutcome readArchive(const std::string& bytes) {
  ArchiveFile file(bytes);
  TarReader reader(file.fd());
  ReadOutcome outcome;
  // The bound turns a reader that never finishes into a test failure instead of a hang.
  for (int guard = 0; guard < 10000; ++guard) {
    auto next = reader.nextEntry();
    if (!next) {
      outcome.ending = ending(next.error());
      return outcome;
    }
    if (!next->has_value()) {
      outcome.ending = "end";
      return outcome;
    }
    const TarEntry& entry = **next;
    // Recorded before its data is read, so when the data fails the entry is still in the outcome
    // with whatever pieces arrived.
    outcome.entries.push_back({entry.kind, std::string(entry.fullName()), entry.size, entry.mode, {}});
    std::string& data = outcome.entries.back().data;
    if (entry.kind == TarEntryKind::RegularFile) {
      Status copied = reader.copyData([&data](std::string_view piece) -> Status {
        data.append(piece);
        return {};
      });
      if (!copied) {
        outcome.ending = ending(copied.error());
        return outcome;
      }
    } else if (entry.kind == TarEntryKind::SymbolicLink && entry.size > 0) {
      LinkTargetBuffer buffer;
      auto target = reader.readLinkTarget(buffer);
      if (!target) {
        outcome.ending = ending(target.error());
        return outcome;
      }
      data = std::string(*target);
    }
  }
  ADD_FAILURE() << "the reader never reached an end";
  return outcome;
}

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // Since 7 and 26 share no factor, i * 7 steps through all the letters, and i / 511 adds a shift
  // that keeps blocks from lining up: byte 0 is 'a', byte 1 is 'h', byte 512 is 'x'.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 511) % 26);
  return bytes;
}

TarHeaderFields fileFields(const std::string& name, uint64_t size) {
  TarHeaderFields fields;
  fields.name = name;
  fields.size = tarOctal(size, 11);
  return fields;
}

}  // namespace harrowmint::testing
