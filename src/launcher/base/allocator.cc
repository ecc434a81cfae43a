/*
 * Serves small requests by advancing a cursor through 64 KiB chunks, and larger ones from mappings
 * of their own. Both come from mapPages, which enforces the ceiling and counts mapped bytes.
 * Chunks form a list that the destructor unmaps, while separate mappings are not on it and go back
 * through releasePages.
 */
#include "launcher/base/allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace harrowmint {

namespace {
constexpr size_t kChunkSize = 64 * 1024;
// Requests above this get pages of their own instead of wasting a chunk.
constexpr size_t kLargeRequest = 16 * 1024;
constexpr size_t kAlignment = alignof(std::max_align_t);

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t roundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }
}  // namespace

struct Allocator::Chunk {
  Chunk* next;
  size_t size;
};

Allocator::~Allocator() {
  // Tests make many allocators; the launcher itself never gets here before exit.
  while (chunks_ != nullptr) {
    // The header lies inside the mapping, so next must be read before munmap.
    Chunk* next = chunks_->next;
    munmap(chunks_, chunks_->size);
    chunks_ = next;
  }
}

Result<std::span<char>> Allocator::mapPages(size_t size) {
  size_t length = roundUp(size == 0 ? 1 : size, pageSize());
  // A length below size means the rounding wrapped around.
  if (length < size || (limit_ != 0 && mapped_ + length > limit_)) {
    return Failure{ErrorName::OutOfMemory};
  }
  void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return Failure{ErrorName::OutOfMemory};
  mapped_ += length;
  return std::span<char>(static_cast<char*>(block), size);
}

Result<std::span<char>> Allocator::allocatePages(size_t size) { return mapPages(size); }

void Allocator::releasePages(std::span<char> block) {
  if (block.data() == nullptr) return;
  // Recomputes the mapped length from the span, so the block must come back whole: with 4096-byte
  // pages, 5000 bytes map 8192 and release 8192.
  size_t length = roundUp(block.size() == 0 ? 1 : block.size(), pageSize());
  munmap(block.data(), length);
  mapped_ -= length;
}

Result<std::span<char>> Allocator::allocate(size_t size) {
  if (size > kLargeRequest) return mapPages(size);
  size_t rounded = roundUp(size == 0 ? 1 : size, kAlignment);
  // A chunk's unused tail is abandoned when the request does not fit. A fresh chunk has room for
  // even the largest small request, 16 KiB, after its header.
  if (cursor_ == nullptr || static_cast<size_t>(end_ - cursor_) < rounded) {
    auto pages = mapPages(kChunkSize);
    if (!pages) return pages.failure();
    auto* chunk = reinterpret_cast<Chunk*>(pages->data());
    chunk->next = chunks_;
    chunk->size = kChunkSize;
    chunks_ = chunk;
    cursor_ = pages->data() + roundUp(sizeof(Chunk), kAlignment);
    end_ = pages->data() + kChunkSize;
  }
  char* piece = cursor_;
  cursor_ += rounded;
  return std::span<char>(piece, size);
}

Result<std::string_view> Allocator::copy(std::string_view text) {
  auto block = allocate(text.size());
  if (!block) return block.failure();
  if (!text.empty()) std::memcpy(block->data(), text.data(), text.size());
  return std::string_view(block->data(), text.size());
}

}  // namespace harrowmint
