/*
 * Fills temporary folders with chosen entries and checks which name a search by extension returns.
 * Name rules come first: the ending, and one name that can be excepted. The bundle searches then
 * add a check of what the entry is on disk. A search without a match gives FileNotFound, so the
 * tests for refused entries rest on that error.
 */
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
  // The extension has to end the name, match in case and have something before it. So ".a.zst"
  // matches, while ".zst" alone does not, and in "a.zst.old" it is not at the end.
  const Case cases[] = {
      {"app.tar.zst", true}, {".a.zst", true}, {"x.ZST", false},     {"x.zstd", false},
      {".zst", false},       {"zst", false},   {"a.zst.old", false},
  };
  for (const Case& c : cases) {
    // A new folder for each case leaves its file as the only candidate.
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
  // Listing order is up to the file system and need not be sorted, so the expected name is read
  // from the same folder. All six entries match, which makes the first one listed the right answer
  // whatever it is.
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
  // Excepting the other name instead brings the tar file back, so it was passed over for its name
  // and not for being a file.
  EXPECT_EQ(*getFilenameFromExtension(allocator, dir.path().string(), ".app", "Installed.app"), "Example.app");
}

// A folder as a bundle holds: Contents, a folder, with a regular Info.plist.
void makeBundle(const fs::path& bundle) { testing::writeFile(bundle / "Contents/Info.plist", "<plist/>"); }

// The bundle search takes bundle folders only: a file or a link (even to a
// folder) named like a bundle is passed over, and so is a folder without a
// real Contents folder holding a regular Info.plist.
TEST(GetFilenameFromExtension, AppBundlesPassesOverAllButBundleFolders) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& dir);
    // Empty when the search has to end in FileNotFound.
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"an empty folder", [](const fs::path& dir) { fs::create_directory(dir / "Foo.app"); }, std::nullopt},
      {"Contents a link to a bundle's",
       [](const fs::path& dir) {
         // Real.bundle is complete but lacks the extension, so it can't be the match itself. The
         // link text is resolved from inside Foo.app, so "../Real.bundle/Contents" leads to a real
         // Contents folder, and only its being a link rules Foo.app out.
         makeBundle(dir / "Real.bundle");
         fs::create_directory(dir / "Foo.app");
         fs::create_directory_symlink("../Real.bundle/Contents", dir / "Foo.app/Contents");
       },
       std::nullopt},
      {"Contents a file", [](const fs::path& dir) { testing::writeFile(dir / "Foo.app/Contents", "x"); }, std::nullopt},
      {"Contents without Info.plist",
       [](const fs::path& dir) { fs::create_directories(dir / "Foo.app/Contents/MacOS"); }, std::nullopt},
      {"Info.plist a folder", [](const fs::path& dir) { fs::create_directories(dir / "Foo.app/Contents/Info.plist"); },
       std::nullopt},
      {"Info.plist a link to a plist",
       [](const fs::path& dir) {
         // Seen from Foo.app/Contents, "../../plist" is this file. The link therefore works and is
         // refused for being a link, not for dangling.
         testing::writeFile(dir / "plist", "<plist/>");
         fs::create_directories(dir / "Foo.app/Contents");
         fs::create_symlink("../../plist", dir / "Foo.app/Contents/Info.plist");
       },
       std::nullopt},
      {"an empty folder before a bundle",
       [](const fs::path& dir) {
         // A refused candidate must not end the search: whichever of the two is listed first,
         // Foo.app is the answer.
         fs::create_directory(dir / "A.app");
         makeBundle(dir / "Foo.app");
       },
       "Foo.app"},
      {"a file", [](const fs::path& dir) { testing::writeFile(dir / "Foo.app", "x"); }, std::nullopt},
      {"a link to a folder", [](const fs::path& dir) { fs::create_directory_symlink("/usr/share", dir / "Foo.app"); },
       std::nullopt},
      {"a link to a folder beside it",
       [](const fs::path& dir) {
         fs::create_directory(dir / "real");
         fs::create_directory_symlink("real", dir / "Foo.app");
       },
       std::nullopt},
      {"a bundle", [](const fs::path& dir) { makeBundle(dir / "Foo.app"); }, "Foo.app"},
      {"a file and a link beside a folder",
       [](const fs::path& dir) {
         // Names on both sides of Foo.app make it likely, in any listing order, that a refused
         // entry is met before the bundle.
         testing::writeFile(dir / "A.app", "x");
         fs::create_directory_symlink("/usr/share", dir / "B.app");
         makeBundle(dir / "Foo.app");
         testing::writeFile(dir / "Z.app", "x");
       },
       "Foo.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path());
    Allocator allocator;
    auto found = getFilenameFromExtension(allocator, dir.path().string(), ".app", {}, EntryKinds::AppBundles);
    if (c.found) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, *c.found);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), ErrorName::FileNotFound);
    }
    // Any kind is taken by default.
    if (!c.found) {
      // In each of the refused cases Foo.app is the only name ending in ".app". Finding it here
      // shows that the name matched and that the kind of entry was the reason for the refusal
      // above.
      EXPECT_EQ(*getFilenameFromExtension(allocator, dir.path().string(), ".app"), "Foo.app");
    }
  }
}

TEST(GetFilenameFromExtension, DirectoryErrors) {
  TempDir dir;
  testing::writeFile(dir / "file", "");
  Allocator allocator;
  // A missing folder gives the same error as a folder without a match, so a caller can't tell the
  // two apart by the error.
  EXPECT_EQ(getFilenameFromExtension(allocator, (dir / "missing").string(), ".zst").error(), ErrorName::FileNotFound);
  EXPECT_EQ(getFilenameFromExtension(allocator, (dir / "file").string(), ".zst").error(), ErrorName::NotDir);
}

}  // namespace
}  // namespace harrowmint
