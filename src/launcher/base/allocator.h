#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint {

// The run's one general allocator. It takes whole pages from the operating
// system and hands out pieces of them; pieces are never returned one by one,
// since everything the run builds lives until the process ends. Large blocks
// (the decoder's window, a big Info.plist) get mappings of their own, which
// can be released explicitly. Exhaustion is "OutOfMemory", never an abort.
class Allocator {
 public:
  Allocator() = default;
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;
  ~Allocator();

  // size bytes, aligned for any scalar type; size 0 gives a valid empty span.
  Result<std::span<char>> allocate(size_t size);
  // A block of its own pages, for buffers that are released before the end.
  Result<std::span<char>> allocatePages(size_t size);
  void releasePages(std::span<char> block);

  // A copy of text in the allocator's memory.
  Result<std::string_view> copy(std::string_view text);

  // Optional ceiling on the bytes taken from the system, so that tests can
  // provoke "OutOfMemory"; 0 means no ceiling.
  void setLimitForTesting(size_t bytes) { limit_ = bytes; }

 private:
  struct Chunk;
  Result<std::span<char>> mapPages(size_t size);

  Chunk* chunks_ = nullptr;  // small-piece chunks, newest first
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  size_t mapped_ = 0;
  size_t limit_ = 0;
};

}  // namespace harrowmint
