/*
 * Runs the file wrappers against real temporary folders and pipes and compares the error names
 * they give back with the ones each situation calls for. Calls made relative to a folder take its
 * raw descriptor, which comes from a FileHandle that has to stay alive while the number is in use.
 * Steps within a test build on each other: a folder made by one call is what the next call fails
 * on.
 */
#include "launcher/base/file_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;

TEST(FileCalls, PathLimitIsCheckedBeforeTheSystem) {
  TempDir dir;
  // 1023 bytes reach the system (which then says the file is missing); 1024 do not.
  // Components of 100 bytes, so that only the whole path is too long.
  std::string longest = dir.path().string();
  while (longest.size() < 1023) longest += longest.size() + 101 <= 1023 ? "/" + std::string(99, 'd') : "/";
  while (longest.size() < 1023) longest += 'f';
  // Each long step adds 100 bytes, and single slashes fill the end once fewer than 101 bytes
  // remain. From 20 bytes, ten steps give 1020 and three slashes give 1023.
  ASSERT_EQ(longest.size(), 1023u);
  EXPECT_EQ(openForReading(kCurrentDirectory, longest).error(), ErrorName::FileNotFound);
  EXPECT_EQ(openForReading(kCurrentDirectory, longest + "a").error(), ErrorName::NameTooLong);
  EXPECT_EQ(makeDirectoryAt(kCurrentDirectory, longest + "a", 0755).error(), ErrorName::NameTooLong);
  EXPECT_EQ(renamePath(longest + "a", "x").error(), ErrorName::NameTooLong);
  // The link's own path is within the limit here, so the error can only come from the 1024-byte
  // target.
  EXPECT_EQ(symlinkAt(std::string(1024, 't'), kCurrentDirectory, longest).error(), ErrorName::NameTooLong);
  // A NUL byte would cut the path short and name another file.
  EXPECT_EQ(openForReading(kCurrentDirectory, std::string_view("/etc/passwd\0x", 13)).error(), ErrorName::BadPathName);
}

TEST(FileCalls, WrappersReportTheirOwnTables) {
  TempDir dir;
  FileHandle directory = std::move(*openDirectoryAt(kCurrentDirectory, dir.path().string(), true));
  int fd = directory.get();
  EXPECT_TRUE(makeDirectoryAt(fd, "d", 0755));
  EXPECT_EQ(makeDirectoryAt(fd, "d", 0755).error(), ErrorName::PathAlreadyExists);
  EXPECT_EQ(createFileAt(fd, "d", 0644).error(), ErrorName::IsDir);
  EXPECT_EQ(removeAt(fd, "missing", false).error(), ErrorName::FileNotFound);
  EXPECT_TRUE(symlinkAt("d", fd, "link"));
  EXPECT_EQ(symlinkAt("d", fd, "link").error(), ErrorName::PathAlreadyExists);
  ErrorName notFollowed = openDirectoryAt(fd, "link", /*followLast=*/false).error();
  // Systems differ in the error for a link that may not be followed, so either name passes.
  EXPECT_TRUE(notFollowed == ErrorName::NotDir || notFollowed == ErrorName::SymLinkLoop) << notFollowed;
  EXPECT_TRUE(openDirectoryAt(fd, "link", /*followLast=*/true));
  EXPECT_EQ(pathStatusAt(fd, "missing/x", true).error(), ErrorName::FileNotFound);

  FileHandle created = std::move(*createFileAt(fd, "f", 0600));
  int file = created.get();
  EXPECT_TRUE(writeAll(file, "content"));
  EXPECT_EQ(fileStatus(file)->st_size, 7);
  char buffer[16];
  // The handle from createFileAt is open for writing only, so reading through it fails although
  // the file has content.
  EXPECT_EQ(readSome(file, buffer).error(), ErrorName::NotOpenForReading);
}

TEST(FileCalls, EveryDescriptorIsCloseOnExec) {
  TempDir dir;
  FileHandle directory = std::move(*openDirectoryAt(kCurrentDirectory, dir.path().string(), true));
  FileHandle file = std::move(*createFileAt(directory.get(), "f", 0600));
  EXPECT_TRUE(fcntl(directory.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(FileCalls, WaitUntilReadableNamesTheFirstReadyDescriptor) {
  int quiet[2], ready[2];
  ASSERT_EQ(::pipe(quiet), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const int fds[] = {quiet[0], ready[0]};
  auto none = waitUntilReadable(fds, 10);
  ASSERT_TRUE(none.ok());
  // Running out of time is a success without a value, not an error.
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(writeAll(ready[1], "x").ok());
  auto one = waitUntilReadable(fds, -1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->value(), 1u);
  // A pipe's end counts as readable: its reader would not block.
  ::close(quiet[1]);
  // The byte in the second pipe was never read, so both are ready now and the lower index wins.
  auto ended = waitUntilReadable(fds, -1);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->value(), 0u);
  for (int fd : {quiet[0], ready[0], ready[1]}) ::close(fd);
}

}  // namespace
}  // namespace harrowmint
