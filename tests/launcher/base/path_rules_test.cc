/*
 * Checks the rules for handling paths as text: joining and resolving them, splitting and trimming
 * them, and deciding whether one climbs upwards or lies within a directory. Each test runs a table
 * of literal paths through one or two functions, and none of these paths is created on disk.
 * Functions that build a new path take an Allocator, which each row creates afresh.
 */
#include "launcher/base/path_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace harrowmint {
namespace {

TEST(PathRules, Join) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string_view joined;
  };
  // Joining leaves components alone, so "a/./b" and "../c" keep their dots; collapsing them is
  // left to resolvePath. Empty parts add no slash, which is why "" and "Library" give a relative
  // path and not "/Library".
  const Case cases[] = {
      {{"a", "b"}, "a/b"},
      {{"a/", "b"}, "a/b"},
      {{"a", "/b"}, "a/b"},
      {{"a/", "/b"}, "a/b"},
      {{"a//", "//b"}, "a///b"},  // only one slash is dropped
      {{"", "a", "", "b", ""}, "a/b"},
      {{"", ""}, ""},
      {{"/home/u", "Library", "Application Support", "com.x/X"}, "/home/u/Library/Application Support/com.x/X"},
      {{"a/./b", "../c"}, "a/./b/../c"},
      {{"/", "x"}, "/x"},
      {{"", "Library"}, "Library"},
  };
  for (const Case& c : cases) {
    // Lives until the row has been compared, because joined is a view and owns no bytes.
    Allocator allocator;
    std::string_view joined;
    // A braced list has its length fixed at compile time, so each number of parts used in the
    // table needs its own case.
    switch (c.parts.size()) {
      case 2:
        joined = *joinPaths(allocator, {c.parts[0], c.parts[1]});
        break;
      case 4:
        joined = *joinPaths(allocator, {c.parts[0], c.parts[1], c.parts[2], c.parts[3]});
        break;
      case 5:
        joined = *joinPaths(allocator, {c.parts[0], c.parts[1], c.parts[2], c.parts[3], c.parts[4]});
        break;
      default:
        // Ends the whole test, so a row with an unsupported number of parts cannot slip through by
        // comparing a still empty joined.
        FAIL();
    }
    EXPECT_EQ(joined, c.joined) << c.parts[0] << " + " << c.parts[1];
  }
}

TEST(PathRules, WithoutTrailingSlashes) {
  struct Case {
    std::string_view path;
    std::string_view trimmed;
  };
  // The root keeps one slash, since trimming "///" to nothing would turn an absolute path into an
  // empty one.
  const Case cases[] = {
      {"Out.app", "Out.app"},
      {"Out.app/", "Out.app"},
      {"Out.app///", "Out.app"},
      {"dist/Out.app/", "dist/Out.app"},
      {"/tmp/", "/tmp"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutTrailingSlashes(c.path), c.trimmed) << c.path;
}

TEST(PathRules, ParentAndLastComponent) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> parent;
    std::string_view last;
  };
  // No parent is nullopt, distinct from the root as parent: "/a" has "/", while "c" and "/" have
  // none. Trailing slashes are ignored before the split, so "/a/b/c/" gives "/a/b" and "c". The
  // parent itself is not trimmed: "a//b" gives "a/".
  const Case cases[] = {
      {"/a/b/c", "/a/b", "c"}, {"/a/b/c/", "/a/b", "c"},  {"a/b", "a", "b"},         {"/a", "/", "a"},
      {"/a//", "/", "a"},      {"c", std::nullopt, "c"},  {"c/", std::nullopt, "c"}, {"", std::nullopt, ""},
      {"/", std::nullopt, ""}, {"///", std::nullopt, ""}, {"a//b", "a/", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(lastComponent(c.path), c.last) << c.path;
  }
}

TEST(PathRules, LexicalResolve) {
  struct Case {
    std::string_view directory;
    std::string_view relative;
    std::string_view resolved;
  };
  // Each ".." removes one component and stops at the root: from "/a", "../../.." removes "a" and
  // then has nothing left to remove. Empty and "." components vanish.
  const Case cases[] = {
      {"/Applications/Foo.app/Contents/MacOS", "../../", "/Applications/Foo.app"},
      {"/Applications/Foo.app/Contents/MacOS", "../Resources/", "/Applications/Foo.app/Contents/Resources"},
      {"/", "../../", "/"},
      {"/a", "../../..", "/"},
      {"/a/b", "./c//d/.", "/a/b/c/d"},
      {"/a/b", "", "/a/b"},
      {"/a/b/", "x/../y", "/a/b/y"},
  };
  for (const Case& c : cases) {
    Allocator allocator;
    EXPECT_EQ(*resolvePath(allocator, c.directory, c.relative), c.resolved) << c.directory << " " << c.relative;
  }
}

// The rules that keep the workspace inside Application Support and the
// running bundle out of the workspace.
TEST(PathRules, ParentComponents) {
  struct Case {
    std::string_view path;
    bool climbs;
  };
  // Only a whole component equal to ".." counts, so "..a" passes. "a/../b" is flagged although it
  // ends up no higher than it started.
  const Case cases[] = {
      {"..", true},       {"../x", true},   {"a/../b", true},
      {"a/..", true},     {"a//../", true}, {"com.example.app", false},
      {"...", false},     {"..a", false},   {"a..", false},
      {"a/.b./c", false}, {"", false},      {".", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasParentComponent(c.path), c.climbs) << c.path;
}

// Canonical paths compare byte for byte, component by component.
TEST(PathRules, WithinADirectoryExactly) {
  struct Case {
    std::string_view path;
    std::string_view directory;
    bool within;
  };
  // A shared prefix is not enough: "/a/bc" begins with "/a/b", but the next byte is no slash. The
  // directory must come without a trailing slash, and "/" contains only itself.
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b/c", "/a/b", true},
      {"/a/B/c", "/a/b", false},
      {"/a/b/c", "/a/b/", false},
      {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},
      {"/a/b", "/a/b/c", false},
      {"/x/b/c", "/a/b", false},
      {"/anything", "/", false},
      {"/", "/", true},
      {"/a/\xc3\xa9", "/a/\xc3\x89", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWithinDirectoryExactly(c.path, c.directory), c.within) << c.path << " in " << c.directory;
  }
  // Upper and lower case ASCII letters differ by 0x20, but so do '@' and '`', so ignoring that bit
  // for every byte would wrongly match the last pair.
  EXPECT_TRUE(equalsIgnoringAsciiCase("Backup.APP", "backup.app"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("backup.app ", "backup.app"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("backup@app", "backup`app"));  // 0x40 and 0x60 are no letters
}

}  // namespace
}  // namespace harrowmint
