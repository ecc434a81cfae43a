#include "launcher/base/filename_from_extension.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(GetFilenameFromExtension, ExtensionRules) {
  struct Case {
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"app.tar.zst", true}, {".a.zst", true}, {"x.ZST", false},     {"x.zstd", false},
      {".zst", false},       {"zst", false},   {"a.zst.old", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testing::writeFile(dir / c.name, "");
    Allocator allocator;
    auto found = getFilenameFromExtension(allocator, dir.path().string(), ".zst");
    if (c.matches) {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(*found, c.name);
    } else {
      EXPECT_EQ(found.error(), ErrorName::FileNotFound) << c.name;
    }
  }
}

TEST(GetFilenameFromExtension, FirstInListingOrderOfAnyKind) {
  TempDir dir;
  for (const char* name : {"b.zst", "a.zst", "c.zst", "z.zst", "m.zst"}) testing::writeFile(dir / name, "");
  fs::create_directory(dir / "d.zst");
  std::string first = fs::directory_iterator(dir.path())->path().filename().string();
  Allocator allocator;
  EXPECT_EQ(*getFilenameFromExtension(allocator, dir.path().string(), ".zst"), first);

  TempDir onlyDirectory;
  fs::create_directory(onlyDirectory / "Payload.zst");
  EXPECT_EQ(*getFilenameFromExtension(allocator, onlyDirectory.path().string(), ".zst"), "Payload.zst");
}

// The bundle search passes over the tar file, which may carry the
// extension it looks for.
TEST(GetFilenameFromExtension, PassesOverTheExceptedName) {
  TempDir dir;
  testing::writeFile(dir / "Example.app", "a tar file");
  Allocator allocator;
  EXPECT_EQ(getFilenameFromExtension(allocator, dir.path().string(), ".app", "Example.app").error(),
            ErrorName::FileNotFound);
  fs::create_directory(dir / "Installed.app");
  EXPECT_EQ(*getFilenameFromExtension(allocator, dir.path().string(), ".app", "Example.app"), "Installed.app");
  EXPECT_EQ(*getFilenameFromExtension(allocator, dir.path().string(), ".app", "Installed.app"), "Example.app");
}

// The bundle search takes folders only: a file or a link (even to a folder)
// named like a bundle is passed over.
TEST(GetFilenameFromExtension, DirectoriesOnlyPassesOverFilesAndLinks) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& dir);
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& dir) { testing::writeFile(dir / "Foo.app", "x"); }, std::nullopt},
      {"a link to a folder", [](const fs::path& dir) { fs::create_directory_symlink("/usr/share", dir / "Foo.app"); },
       std::nullopt},
      {"a link to a folder beside it",
       [](const fs::path& dir) {
         fs::create_directory(dir / "real");
         fs::create_directory_symlink("real", dir / "Foo.app");
       },
       std::nullopt},
      {"a folder", [](const fs::path& dir) { fs::create_directory(dir / "Foo.app"); }, "Foo.app"},
      {"a file and a link beside a folder",
       [](const fs::path& dir) {
         testing::writeFile(dir / "A.app", "x");
         fs::create_directory_symlink("/usr/share", dir / "B.app");
         fs::create_directory(dir / "Foo.app");
         testing::writeFile(dir / "Z.app", "x");
       },
       "Foo.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path());
    Allocator allocator;
    auto found = getFilenameFromExtension(allocator, dir.path().string(), ".app", {}, EntryKinds::DirectoriesOnly);
    if (c.found) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, *c.found);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), ErrorName::FileNotFound);
    }
    // Any kind is taken by default.
    if (!c.found) {
      EXPECT_EQ(*getFilenameFromExtension(allocator, dir.path().string(), ".app"), "Foo.app");
    }
  }
}

TEST(GetFilenameFromExtension, DirectoryErrors) {
  TempDir dir;
  testing::writeFile(dir / "file", "");
  Allocator allocator;
  EXPECT_EQ(getFilenameFromExtension(allocator, (dir / "missing").string(), ".zst").error(), ErrorName::FileNotFound);
  EXPECT_EQ(getFilenameFromExtension(allocator, (dir / "file").string(), ".zst").error(), ErrorName::NotDir);
}

}  // namespace
}  // namespace harrowmint
