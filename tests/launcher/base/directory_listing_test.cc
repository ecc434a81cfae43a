/*
 * Lists real temporary folders through DirectoryListing and namesInFolder and checks the entries,
 * the error names and who closes the descriptor. A listing is made by moving an opened handle into
 * fromHandle, after which next() hands out one entry at a time until it returns an empty one.
 */
#include "launcher/base/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;
using testing::writeFile;

// An ok result without a value marks the end. A failed result is recorded and also ends the loop,
// so a lasting error cannot keep it running.
std::map<std::string, unsigned char> listAll(DirectoryListing& listing) {
  std::map<std::string, unsigned char> entries;
  for (;;) {
    auto entry = listing.next();
    EXPECT_TRUE(entry.ok());
    if (!entry || !entry->has_value()) return entries;
    entries[std::string((*entry)->name)] = (*entry)->type;
  }
}

TEST(DirectoryListing, ListsEveryEntryButDotAndDotDot) {
  TempDir dir;
  writeFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("file", dir / "link");
  auto listing =
      DirectoryListing::fromHandle(std::move(*openDirectoryAt(kCurrentDirectory, dir.path().string(), true)));
  ASSERT_TRUE(listing.ok());
  // The flag keeps the descriptor from leaking into a program started by exec.
  EXPECT_TRUE(fcntl(listing->handle(), F_GETFD) & FD_CLOEXEC);
  auto entries = listAll(*listing);
  ASSERT_EQ(entries.size(), 3u);
  // A file system may leave the kind unknown; where it tells, it is right.
  const std::pair<const char*, unsigned char> expected[] = {{"file", DT_REG}, {"folder", DT_DIR}, {"link", DT_LNK}};
  for (const auto& [name, type] : expected) {
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_TRUE(entries[name] == type || entries[name] == DT_UNKNOWN) << name;
  }
  // At the end it stays at the end.
  auto after = listing->next();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

TEST(DirectoryListing, OwnsItsDescriptor) {
  TempDir dir;
  auto opened = openDirectoryAt(kCurrentDirectory, dir.path().string(), true);
  ASSERT_TRUE(opened.ok());
  // The number is noted before the handle is moved away, so that it can be probed later.
  int fd = opened->get();
  {
    auto listing = DirectoryListing::fromHandle(std::move(*opened));
    ASSERT_TRUE(listing.ok());
    // Moving the listing must carry the same descriptor along, not duplicate or close it.
    DirectoryListing moved = std::move(*listing);
    EXPECT_EQ(moved.handle(), fd);
  }
  // fcntl gives -1 for a descriptor that is not open, which shows that the end of the block closed
  // it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);

  // A descriptor that is no directory makes no listing and is closed all the same.
  writeFile(dir / "file", "x");
  auto openedFile = openForReading(kCurrentDirectory, (dir / "file").string());
  ASSERT_TRUE(openedFile.ok());
  int file = openedFile->get();
  auto refused = DirectoryListing::fromHandle(std::move(*openedFile));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ErrorName::Unexpected);
  EXPECT_EQ(fcntl(file, F_GETFD), -1);
}

TEST(DirectoryListing, NamesInFolderGivesEveryNameOrTheOpensError) {
  TempDir dir;
  writeFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory_symlink("folder", dir / "link");
  auto names = namesInFolder(dir.path().string(), true);
  ASSERT_TRUE(names.ok());
  // The file system returns names in no fixed order, so they are sorted before the comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"file", "folder", "link"}));
  // With true the link is followed to its folder; with false the same path must fail.
  EXPECT_TRUE(namesInFolder((dir / "link").string(), true).ok());
  // Not followed: NotDir on Linux, SymLinkLoop on macOS.
  EXPECT_FALSE(namesInFolder((dir / "link").string(), false).ok());
  EXPECT_EQ(namesInFolder((dir / "file").string(), true).error(), ErrorName::NotDir);
  EXPECT_EQ(namesInFolder((dir / "none").string(), true).error(), ErrorName::FileNotFound);
}

}  // namespace
}  // namespace harrowmint
