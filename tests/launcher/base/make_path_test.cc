/*
 * Creates nested folders relative to an open directory and checks the result on disk through
 * std::filesystem and stat. The cases cover missing parents, components that already exist as
 * files, folders or links, and absolute paths.
 */
#include "launcher/base/make_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "launcher/base/file_calls.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Gives each test its own folder, open as a descriptor. The FileHandle owns that descriptor, and
// the plain number beside it is valid only as long as the FileHandle holds it.
class MakePath : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = std::move(*openDirectoryAt(kCurrentDirectory, dir.path().string(), true));
    handle = directory.get();
  }
  TempDir dir;
  FileHandle directory;
  int handle = -1;
};

TEST_F(MakePath, CreatesEveryMissingParentWith0755LessTheMask) {
  // The mask belongs to the whole process, so it is put back right after the call. With 022
  // nothing is lost from the mode: 0755 & ~022 is still 0755.
  mode_t previous = umask(022);
  EXPECT_TRUE(makePath(handle, "a/b/c/"));
  umask(previous);
  for (const char* path : {"a", "a/b", "a/b/c"}) {
    ASSERT_TRUE(fs::is_directory(dir / path)) << path;
    struct stat status;
    ASSERT_EQ(stat((dir / path).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << path;
  }
  EXPECT_TRUE(makePath(handle, "a/b/c")) << "an existing path is no error";
  // The doubled slash counts as one. Both a and a/b exist by now, so only d is new.
  EXPECT_TRUE(makePath(handle, "a//b/d"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/d"));
}

TEST_F(MakePath, ExistingComponentsAreExamined) {
  testing::writeFile(dir / "file", "x");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "to-dir");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(makePath(handle, "file").error(), ErrorName::NotDir);
  EXPECT_EQ(makePath(handle, "file/x/y").error(), ErrorName::NotDir);
  // The link itself exists, but its target does not, and the target is not created in its place.
  EXPECT_EQ(makePath(handle, "dangling/x").error(), ErrorName::FileNotFound);
  EXPECT_TRUE(makePath(handle, "to-dir/x"));  // a link to a directory counts as present
  EXPECT_TRUE(fs::is_directory(dir / "real/x"));
}

TEST_F(MakePath, AbsolutePathsAndTheCurrentDirectory) {
  std::string absolute = (dir / "p/q").string();
  EXPECT_TRUE(makePath(kCurrentDirectory, absolute));
  EXPECT_TRUE(fs::is_directory(absolute));
  EXPECT_EQ(makePath(kCurrentDirectory, "").error(), ErrorName::FileNotFound);
}

}  // namespace
}  // namespace harrowmint
