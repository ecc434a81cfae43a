#pragma once

// Drives the tar reader over archive bytes the way extraction does and
// records every entry, for the reader's tests.

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/base/error_name.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "unpack/tar_reader.h"

namespace harrowmint::testing {

// The archive bytes in a temporary file, open for reading.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& bytes);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  int fd() const { return fd_; }

 private:
  TempDir dir_;
  int fd_ = -1;
};

struct ReadEntry {
  TarEntryKind kind;
  std::string name;
  uint64_t size;
  uint32_t mode;
  std::string data;  // a file's data as delivered, or a link's target
};

struct ReadOutcome {
  std::vector<ReadEntry> entries;
  std::string ending;  // "end", or the name of the error that stopped reading
};

std::string ending(ErrorName error);

// Drives the reader the way extraction does, recording everything.
ReadOutcome readArchive(const std::string& bytes);

// size bytes of letters in a pattern that does not repeat within a block.
std::string pattern(size_t size);

// Header fields of a regular file of that size.
TarHeaderFields fileFields(const std::string& name, uint64_t size);

}  // namespace harrowmint::testing
