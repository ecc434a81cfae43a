#include "launcher/base/allocator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/error_name_printing.h"

namespace harrowmint {
namespace {

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

bool aligned(const void* p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

// Pieces come one after another out of a chunk; the piece that no longer
// fits starts a new chunk elsewhere, and the pieces before it keep their
// bytes. Every piece is aligned for any scalar type.
TEST(Allocator, PiecesAcrossAChunkBoundaryStayWholeAndAligned) {
  Allocator allocator;
  constexpr size_t kPiece = 40;
  std::vector<std::span<char>> pieces;
  size_t boundaries = 0;
  for (int i = 0; i < 20000 && boundaries < 2; ++i) {
    auto piece = allocator.allocate(kPiece);
    ASSERT_TRUE(piece.ok()) << i;
    ASSERT_EQ(piece->size(), kPiece);
    EXPECT_TRUE(aligned(piece->data(), alignof(std::max_align_t))) << i;
    std::memset(piece->data(), 'a' + i % 26, kPiece);
    if (!pieces.empty()) {
      const char* afterLast = pieces.back().data() + pieces.back().size();
      // The next piece begins at the next aligned place, or in a new chunk.
      bool adjacent = piece->data() >= afterLast && piece->data() < afterLast + alignof(std::max_align_t);
      if (!adjacent) ++boundaries;
    }
    pieces.push_back(*piece);
  }
  EXPECT_EQ(boundaries, 2u) << "the pieces never left their first chunk";
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(std::string(pieces[i].data(), kPiece), std::string(kPiece, static_cast<char>('a' + i % 26))) << i;
  }
}

TEST(Allocator, EmptyRequestsAndCopies) {
  Allocator allocator;
  auto empty = allocator.allocate(0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 0u);
  auto after = allocator.allocate(1);
  ASSERT_TRUE(after.ok());
  auto copied = allocator.copy("Contents/Info.plist");
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, "Contents/Info.plist");
  auto nothing = allocator.copy("");
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, "");
}

// A page, a page and a byte, and a block many pages long: each is whole and
// writable, and a block of its own begins at a page.
TEST(Allocator, PageSizedRequests) {
  Allocator allocator;
  const size_t page = pageSize();
  for (size_t size : {page - 1, page, page + 1, 3 * page, 40 * page + 7}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    auto piece = allocator.allocate(size);
    ASSERT_TRUE(piece.ok());
    ASSERT_EQ(piece->size(), size);
    EXPECT_TRUE(aligned(piece->data(), alignof(std::max_align_t)));
    std::memset(piece->data(), 'p', size);
    auto block = allocator.allocatePages(size);
    ASSERT_TRUE(block.ok());
    ASSERT_EQ(block->size(), size);
    EXPECT_TRUE(aligned(block->data(), page));
    std::memset(block->data(), 'b', size);
    EXPECT_EQ(piece->front(), 'p');
    EXPECT_EQ(piece->back(), 'p');
    allocator.releasePages(*block);
  }
}

// The limit counts whole pages taken from the system; what is released is
// counted no more, so that the same block can be had again.
TEST(Allocator, TheLimitAndTheReleaseOfPages) {
  Allocator allocator;
  const size_t page = pageSize();
  allocator.setLimitForTesting(2 * page);
  auto first = allocator.allocatePages(page + 1);  // two pages
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(allocator.allocatePages(1).error(), ErrorName::OutOfMemory);
  allocator.releasePages(*first);
  auto again = allocator.allocatePages(2 * page);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(allocator.allocatePages(1).error(), ErrorName::OutOfMemory);
  EXPECT_EQ(allocator.allocate(1).error(), ErrorName::OutOfMemory);
  allocator.releasePages(*again);
  // Releasing an empty block is nothing.
  allocator.releasePages({});
  EXPECT_TRUE(allocator.allocatePages(2 * page).ok());
  EXPECT_EQ(allocator.allocatePages(2 * page + 1).error(), ErrorName::OutOfMemory);
  // Lifted, the limit leaves an allocator that works as before.
  allocator.setLimitForTesting(0);
  auto piece = allocator.allocate(1);
  ASSERT_TRUE(piece.ok());
  *piece->data() = 'x';
  EXPECT_EQ(*piece->data(), 'x');
}

// Sizes that cannot be rounded up to pages are refused, not wrapped around.
TEST(Allocator, SizesBeyondTheAddressSpaceAreOutOfMemory) {
  Allocator allocator;
  const size_t huge = std::numeric_limits<size_t>::max() - 10;
  EXPECT_EQ(allocator.allocate(huge).error(), ErrorName::OutOfMemory);
  EXPECT_EQ(allocator.allocatePages(huge).error(), ErrorName::OutOfMemory);
  EXPECT_TRUE(allocator.allocate(1).ok());
}

}  // namespace
}  // namespace harrowmint
