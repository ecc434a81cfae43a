/*
 * Checks that exchangePaths swaps what two paths name, even a folder and a file, and that a failed
 * exchange reports a specific error and leaves the existing file alone. Files are read back
 * through both paths to see which content ended up where.
 */
#include "launcher/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ExchangePaths, SwapsWhatTwoPathsName) {
  TempDir dir;
  writeFile(dir / "a.app/Contents/Info.plist", "new");
  writeFile(dir / "b.app/Contents/Info.plist", "old");
  writeFile(dir / "file", "a file");
  ASSERT_TRUE(platform::exchangePaths((dir / "a.app").string(), (dir / "b.app").string()));
  EXPECT_EQ(readFile(dir / "a.app/Contents/Info.plist"), "old");
  EXPECT_EQ(readFile(dir / "b.app/Contents/Info.plist"), "new");
  // A folder and a file trade places just as well.
  ASSERT_TRUE(platform::exchangePaths((dir / "a.app").string(), (dir / "file").string()));
  EXPECT_EQ(readFile(dir / "a.app"), "a file");
  // The first exchange left "old" under a.app, so the second carries that folder to the name
  // "file".
  EXPECT_EQ(readFile(dir / "file/Contents/Info.plist"), "old");
}

TEST(ExchangePaths, Failures) {
  TempDir dir;
  writeFile(dir / "there", "x");
  const std::string there = (dir / "there").string();
  struct Case {
    const char* what;
    std::string first;
    std::string second;
    ErrorName expected;
  };
  // The long path has 1 + 1023 = 1024 bytes. The NUL case gives the length 6, since a string made
  // from the bare literal would end at "the".
  const Case cases[] = {
      {"second missing", there, (dir / "missing").string(), ErrorName::FileNotFound},
      {"first missing", (dir / "missing").string(), there, ErrorName::FileNotFound},
      {"through a file", (dir / "there/below").string(), there, ErrorName::NotDir},
      {"1024 bytes", there, "/" + std::string(1023, 'n'), ErrorName::NameTooLong},
      {"a NUL byte", std::string("the\0re", 6), there, ErrorName::BadPathName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status exchanged = platform::exchangePaths(c.first, c.second);
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error(), c.expected);
  }
  // This file takes part in every case, so an exchange that moved it would show here.
  EXPECT_EQ(readFile(dir / "there"), "x");
}

}  // namespace
}  // namespace harrowmint
