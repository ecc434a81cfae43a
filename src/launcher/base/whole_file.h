#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint {

// What readAll reads into: storage that grows as the bytes come.
class ReadStorage {
 public:
  // The storage made at least bytes long, its first kept bytes as they were,
  // returned whole. "OutOfMemory".
  virtual Result<std::span<char>> resize(size_t bytes, size_t kept) = 0;

 protected:
  ~ReadStorage() = default;
};

// Reads fd from where it stands until a read returns 0 bytes, into storage
// sized first for expectedBytes (a file's status size, 0 when it has none)
// and the read that finds the end (never less than 4096 bytes), and grown by
// half whenever it fills up: a file may be longer than its status said.
// Returns how many bytes it read.
// Errors: the read table, the storage's.
Result<size_t> readAll(int fd, size_t expectedBytes, ReadStorage& storage);

// readAll into pages of allocator's own (allocatePages), the smaller ones
// released as the storage grows. The bytes stay until the allocator ends.
Result<std::string_view> readAll(Allocator& allocator, int fd, size_t expectedBytes);

// The whole content of the file at path, read until a read returns 0 bytes.
// The open does not wait (openForReadingWithoutWaitingToOpen): a FIFO
// without a writer reads as empty; one with a writer is read until the
// writer closes it. Errors: the open table, "AccessDenied"
// / "SystemResources" / "Unexpected" for its status, the read table,
// "OutOfMemory".
Result<std::string_view> readWholeFile(Allocator& allocator, std::string_view path);

}  // namespace harrowmint
