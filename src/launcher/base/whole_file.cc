#include "launcher/base/whole_file.h"

#include <cstring>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"

namespace harrowmint {

namespace {
size_t grownCapacity(size_t capacity) { return capacity + capacity / 2 + 8; }

class PageStorage : public ReadStorage {
 public:
  explicit PageStorage(Allocator& allocator) : allocator_(allocator) {}

  Result<std::span<char>> resize(size_t bytes, size_t kept) override {
    auto larger = allocator_.allocatePages(bytes);
    if (!larger) return larger.failure();
    if (kept > 0) std::memcpy(larger->data(), pages_.data(), kept);
    if (!pages_.empty()) allocator_.releasePages(pages_);
    pages_ = *larger;
    return pages_;
  }
  std::string_view first(size_t bytes) const { return std::string_view(pages_.data(), bytes); }

 private:
  Allocator& allocator_;
  std::span<char> pages_;
};
}  // namespace

Result<size_t> readAll(int fd, size_t expectedBytes, ReadStorage& storage) {
  // One byte more than expected, so that a file as long as its status says
  // ends inside the first buffer, and the read that finds its end needs no
  // larger one.
  size_t capacity = expectedBytes > 0 ? expectedBytes + 1 : 1024;
  while (capacity < 4096) capacity = grownCapacity(capacity);
  auto buffer = storage.resize(capacity, 0);
  if (!buffer) return buffer.failure();
  size_t held = 0;
  for (;;) {
    auto count = readFull(fd, buffer->subspan(held));
    if (!count) return count.failure();
    held += *count;
    if (held < buffer->size()) return held;
    while (capacity <= held) capacity = grownCapacity(capacity);
    buffer = storage.resize(capacity, held);
    if (!buffer) return buffer.failure();
  }
}

Result<std::string_view> readAll(Allocator& allocator, int fd, size_t expectedBytes) {
  PageStorage storage(allocator);
  auto held = readAll(fd, expectedBytes, storage);
  if (!held) return held.failure();
  return storage.first(*held);
}

Result<std::string_view> readWholeFile(Allocator& allocator, std::string_view path) {
  // As the payload is opened: a FIFO in the file's place must not hold the
  // open, which would wait for a writer that may never come; once open, it
  // is read as any file is, until a read returns 0 bytes, so that a writer
  // that sends the text in pieces has all of it read.
  auto opened = openForReadingWithoutWaitingToOpen(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  return readAll(allocator, file.get(), status->st_size > 0 ? static_cast<size_t>(status->st_size) : 0);
}

}  // namespace harrowmint
