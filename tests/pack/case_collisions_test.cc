/*
 * Checks the grouping of names that differ only in the case of ASCII letters, first within one
 * folder and then across whole paths. namesOf reduces the collisions to their names, and on
 * request their folders, for comparison with the expected groups. Names with other letters must
 * not be joined.
 */
#include "pack/case_collisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

using Groups = std::vector<std::vector<std::string>>;

Groups namesOf(const std::vector<CaseCollision>& collisions, std::vector<std::string>* folders = nullptr) {
  Groups groups;
  for (const CaseCollision& collision : collisions) {
    groups.push_back(collision.names);
    if (folders != nullptr) folders->push_back(collision.folder);
  }
  return groups;
}

TEST(CaseCollisionsIn, OnlyAsciiLettersFold) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Groups expected;
  };
  // The last two rows catch a fold that just flips one bit. The bytes 0xa9 and 0x89 are 0x20
  // apart, as are "`" and "@", exactly like "a" and "A", yet none of them is an ASCII letter.
  const Case cases[] = {
      {"distinct names", {"a", "b", "Info.plist"}, {}},
      {"two in one case each", {"read", "Read"}, {{"Read", "read"}}},
      {"three of one name", {"README", "readme", "ReadMe", "other"}, {{"README", "ReadMe", "readme"}}},
      {"two groups, in the order of their first names", {"b", "a", "B", "A"}, {{"A", "a"}, {"B", "b"}}},
      {"a name listed twice is one name", {"x", "x"}, {}},
      // Only ASCII folds, as the launcher compares backup.app.
      {"non-ASCII letters stay apart", {"caf\xc3\xa9", "CAF\xc3\x89"}, {}},
      {"bytes next to the letters stay apart", {"a@", "a`", "A["}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(namesOf(caseCollisionsIn("folder", c.names)), c.expected);
  }
}

TEST(CaseCollisionsInPaths, FoldersOnTheWayAreEntriesToo) {
  std::vector<std::string> folders;
  Groups groups =
      namesOf(caseCollisionsInPaths({"A.app/", "A.app/Contents/", "A.app/Contents/Res/x", "A.app/Contents/res/y",
                                     "A.app/Contents/Res/Y", "A.app/Contents/Res/y", "B.app/"}),
              &folders);
  EXPECT_EQ(groups, (Groups{{"Res", "res"}, {"Y", "y"}}));
  EXPECT_EQ(folders, (std::vector<std::string>{"A.app/Contents", "A.app/Contents/Res"}));
  // Names at the top, with no folder above them, are compared as well.
  EXPECT_EQ(namesOf(caseCollisionsInPaths({"a.app/", "A.app/"})), (Groups{{"A.app", "a.app"}}));
  EXPECT_EQ(namesOf(caseCollisionsInPaths({"A.app/x/", "A.app/x"})), Groups{});
}

}  // namespace
}  // namespace harrowmint::pack
