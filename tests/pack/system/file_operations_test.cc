/*
 * Runs the path and copy helpers against real files in a temporary folder. Each test builds its
 * own tree, so none depends on another's order.
 */
#include "pack/system/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(FileOperations, CanonicalTargetResolvesOnlyTheParent) {
  TempDir work;
  fs::path real = fs::canonical(work.path());
  fs::create_directory(work / "dist");
  // The link is relative, so link/Out.app must come out as dist/Out.app below the real path.
  // Out.app itself exists nowhere here; just its parent has to.
  fs::create_directory_symlink("dist", work / "link");
  EXPECT_EQ(canonicalTarget((work / "link/Out.app").string()), (real / "dist/Out.app").string());
  EXPECT_EQ(canonicalTarget((work / "dist/../dist/Out.app").string()), (real / "dist/Out.app").string());
  EXPECT_EQ(canonicalTarget((work / "missing/Out.app").string()), std::nullopt);
}

TEST(FileOperations, ExistsCountsADanglingLink) {
  TempDir work;
  fs::create_symlink("nowhere", work / "dangling");
  EXPECT_TRUE(pathExists((work / "dangling").string()));
  EXPECT_FALSE(pathExists((work / "nowhere").string()));
}

TEST(FileOperations, CopyFileGivesTheContentAndTheMode) {
  TempDir work;
  std::string content(200000, 'x');  // more than one buffer
  // Each seventh byte takes the low 8 bits of its index, a pattern that repeats after 1792 bytes
  // (7 * 256), so a block shifted by any other distance changes the content.
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>(i);
  writeFile(work / "from", content);
  // A umask of 022 clears no bit of 0755, so the mode check does not depend on the umask the test
  // was started with.
  mode_t mask = ::umask(022);
  ASSERT_TRUE(copyFile((work / "from").string(), (work / "to").string(), 0755).ok());
  ::umask(mask);
  EXPECT_TRUE(readFile(work / "to") == content);
  struct stat status;
  ASSERT_EQ(::stat((work / "to").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);

  Status missing = copyFile((work / "absent").string(), (work / "copy").string(), 0644);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ErrorName::FileNotFound);
  // A source that cannot be opened must not leave an empty destination behind.
  EXPECT_FALSE(fs::exists(work / "copy"));
  // A file already there is truncated first, so nothing of it is left.
  writeFile(work / "short", "s");
  ASSERT_TRUE(copyFile((work / "short").string(), (work / "to").string(), 0644).ok());
  EXPECT_EQ(readFile(work / "to"), "s");
}

}  // namespace
}  // namespace harrowmint::pack
