/*
 * Opens paths below a folder's descriptor and checks that links are refused wherever they stand in
 * the path, then checks how sameFile tells two stat results apart. The tests meet where the root,
 * opened with an empty path, is compared with the same folder found by name.
 */
#include "pack/system/open_below.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// What openBelow gives for path below root: the file's content, or its error.
struct Opened {
  std::optional<std::string> content;
  std::optional<ErrorName> error;
};

// If the open succeeds but the read fails, both fields stay empty, so neither an expected content
// nor an expected error matches. Content is cut at the buffer's 64 bytes, more than these tests
// write.
Opened openedBelow(int root, const std::string& path) {
  auto opened = openBelow(root, path, O_RDONLY);
  if (!opened) return {std::nullopt, opened.error()};
  char buffer[64];
  auto got = readFull(opened->get(), buffer);
  return {got ? std::optional<std::string>(std::string(buffer, *got)) : std::nullopt, std::nullopt};
}

TEST(OpenBelow, FollowsNoLinkInAnyComponent) {
  TempDir dir;
  writeFile(dir / "root/a/b/file", "inside");
  writeFile(dir / "outside/b/file", "outside");
  // Both folder links lead to a file that exists, so following either would give content instead
  // of an error.
  fs::create_directory_symlink(dir / "outside", dir / "root/linked");
  fs::create_directory_symlink("a", dir / "root/relative");
  fs::create_symlink("b/file", dir / "root/a/file-link");
  auto root = openDirectoryAt(kCurrentDirectory, (dir / "root").string(), true);
  ASSERT_TRUE(root.ok());

  Opened plain = openedBelow(root->get(), "a/b/file");
  EXPECT_EQ(plain.content, "inside");
  // A link on the way, absolute or relative, is never followed; as the last
  // component neither.
  for (const char* path : {"linked/b/file", "relative/b/file", "a/file-link"}) {
    SCOPED_TRACE(path);
    Opened refused = openedBelow(root->get(), path);
    EXPECT_FALSE(refused.content.has_value());
    ASSERT_TRUE(refused.error.has_value());
    // Which error comes depends on the open: on Linux a link refused by O_NOFOLLOW gives ELOOP,
    // but may give ENOTDIR when O_DIRECTORY is asked for as well.
    EXPECT_TRUE(*refused.error == ErrorName::NotDir || *refused.error == ErrorName::SymLinkLoop) << *refused.error;
  }
  EXPECT_EQ(openedBelow(root->get(), "a/missing/file").error, ErrorName::FileNotFound);
  // The kernel would take a//b as a/b, but openBelow refuses an empty component between slashes.
  EXPECT_EQ(openedBelow(root->get(), "a//b/file").error, ErrorName::BadPathName);
  // The folder itself.
  auto itself = openBelow(root->get(), "", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(itself.ok());
  struct stat first, second;
  ASSERT_EQ(::fstat(itself->get(), &first), 0);
  ASSERT_EQ(::stat((dir / "root").c_str(), &second), 0);
  EXPECT_TRUE(sameFile(first, second));
}

TEST(SameFile, DeviceInodeKindAndSizeOfAFile) {
  TempDir dir;
  writeFile(dir / "one", "12345");
  writeFile(dir / "two", "12345");
  struct stat one, two, grown;
  ASSERT_EQ(::stat((dir / "one").c_str(), &one), 0);
  ASSERT_EQ(::stat((dir / "two").c_str(), &two), 0);
  EXPECT_TRUE(sameFile(one, one));
  // Same content and same size, so the inode has to tell them apart.
  EXPECT_FALSE(sameFile(one, two));
  writeFile(dir / "one", "123456");
  ASSERT_EQ(::stat((dir / "one").c_str(), &grown), 0);
  EXPECT_FALSE(sameFile(one, grown));
}

}  // namespace
}  // namespace harrowmint::pack
