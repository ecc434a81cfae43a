/*
 * Checks that a descriptor has one owner at a time and is closed exactly once, by asking the
 * system whether its number is still open. The tests open a real descriptor, pass it through
 * construction, move, release or close, and then probe the raw number they kept aside.
 */
#include "launcher/base/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <type_traits>
#include <utility>

namespace harrowmint {
namespace {

// A copy would leave two owners that both close the same number.
static_assert(!std::is_copy_constructible_v<FileHandle> && !std::is_copy_assignable_v<FileHandle>);
static_assert(std::is_nothrow_move_constructible_v<FileHandle> && std::is_nothrow_move_assignable_v<FileHandle>);
// A number becomes owned only where the code says so.
static_assert(!std::is_convertible_v<int, FileHandle>);

// F_GETFD changes nothing and fails on a number that is not open. It can't tell who opened the
// number, which matters once numbers are reused.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int openDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(FileHandle, ClosesItsDescriptorWhenItEnds) {
  int fd = openDescriptor();
  {
    FileHandle handle(fd);
    EXPECT_EQ(handle.get(), fd);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

TEST(FileHandle, EmptyHoldsMinusOne) {
  FileHandle empty;
  EXPECT_EQ(empty.get(), -1);
  empty.close();
  EXPECT_EQ(empty.release(), -1);
}

TEST(FileHandle, ReleaseGivesTheNumberUp) {
  int fd = openDescriptor();
  {
    FileHandle handle(fd);
    EXPECT_EQ(handle.release(), fd);
    EXPECT_EQ(handle.get(), -1);
  }
  EXPECT_TRUE(isOpen(fd));
  // After release() no handle closes the number, so the test has to.
  close(fd);
}

TEST(FileHandle, AMoveHandsTheDescriptorOver) {
  int fd = openDescriptor();
  FileHandle second;
  {
    FileHandle first(fd);
    FileHandle moved(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(moved.get(), fd);
    second = std::move(moved);
    EXPECT_EQ(moved.get(), -1);
  }
  // The emptied owners ended without closing what the last one holds.
  EXPECT_EQ(second.get(), fd);
  EXPECT_TRUE(isOpen(fd));
  second.close();
  EXPECT_FALSE(isOpen(fd));
}

TEST(FileHandle, MoveAssignmentClosesWhatItHeld) {
  int held = openDescriptor();
  int incoming = openDescriptor();
  FileHandle target(held);
  FileHandle source(incoming);
  target = std::move(source);
  EXPECT_FALSE(isOpen(held));
  EXPECT_EQ(target.get(), incoming);
  EXPECT_EQ(source.get(), -1);
  EXPECT_TRUE(isOpen(incoming));
}

// Closed once: a number the system hands out again after close() belongs to
// whoever opened it then.
TEST(FileHandle, ClosesOnlyOnce) {
  int fd = openDescriptor();
  FileHandle handle(fd);
  handle.close();
  EXPECT_EQ(handle.get(), -1);
  EXPECT_FALSE(isOpen(fd));
  // POSIX hands out the lowest free number, so this is normally the one just closed. A second
  // close by the handle, or by the owner it is moved into, would then hit this descriptor.
  int reused = openDescriptor();
  handle.close();
  { FileHandle ended = std::move(handle); }
  EXPECT_TRUE(isOpen(reused));
  close(reused);
}

}  // namespace
}  // namespace harrowmint
