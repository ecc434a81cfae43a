#include "launcher/base/whole_file.h"

#include <cstring>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"

namespace harrowmint {

namespace {
size_t grownCapacity(size_t capacity) { return capacity + capacity / 2 + 8; }

Result<std::string_view> readOpenFile(Allocator& allocator, int fd) {
  auto status = fileStatus(fd);
  if (!status) return status.failure();
  size_t capacity = status->st_size > 0 ? static_cast<size_t>(status->st_size) : 1024;
  while (capacity < 4096) capacity = grownCapacity(capacity);

  auto buffer = allocator.allocatePages(capacity);
  if (!buffer) return buffer.failure();
  size_t held = 0;
  for (;;) {
    auto count = readFull(fd, buffer->subspan(held));
    if (!count) return count.failure();
    held += *count;
    if (held < buffer->size()) return std::string_view(buffer->data(), held);
    // The buffer filled up: the file may be longer than its status said.
    while (capacity <= held) capacity = grownCapacity(capacity);
    auto larger = allocator.allocatePages(capacity);
    if (!larger) return larger.failure();
    std::memcpy(larger->data(), buffer->data(), held);
    allocator.releasePages(*buffer);
    buffer = larger;
  }
}
}  // namespace

Result<std::string_view> readWholeFile(Allocator& allocator, std::string_view path) {
  // As the payload is opened: a FIFO in the file's place must not hold the
  // open, which would wait for a writer that may never come; once open, it
  // is read as any file is, until a read returns 0 bytes, so that a writer
  // that sends the text in pieces has all of it read.
  auto opened = openForReadingWithoutWaitingToOpen(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  return readOpenFile(allocator, file.get());
}

}  // namespace harrowmint
