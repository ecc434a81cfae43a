/*
 * Checks how names that a Mac volume would take for one and the same are found, grouped and
 * described. Tables feed lists of names to caseCollisionsIn and lists of paths to
 * caseCollisionsInPaths, and namesOf strips the results down to their names so that whole groups
 * can be compared at once. One test goes a step further and hands a found collision to
 * describeCollision for its wording. The last tests tie the clean-up of paths, seen alone in
 * nameAsMade, to what counts as a collision.
 */
#include "pack/bundle/case_collisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

using Groups = std::vector<std::vector<std::string>>;

// Keeps the order of the collisions. Where folders is given it is appended to and not cleared, so
// its entry i is the folder of group i only if it starts out empty.
Groups namesOf(const std::vector<CaseCollision>& collisions, std::vector<std::string>* folders = nullptr) {
  Groups groups;
  for (const CaseCollision& collision : collisions) {
    groups.push_back(collision.names);
    if (folders != nullptr) folders->push_back(collision.folder);
  }
  return groups;
}

TEST(CaseCollisionsIn, NamesFoldAsTheMacVolumesFoldThem) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Groups expected;
  };
  // Expected groups list their names in byte order: "Read" comes before "read", and the decomposed
  // form before the composed one, as its e is 0x65 and the other's next byte 0xc3. Some literals
  // are cut in two because a \x escape takes in every hex digit after it: \x9f with an e right
  // behind it would be read as the one number 9fe.
  const Case cases[] = {
      {"distinct names", {"a", "b", "Info.plist"}, {}},
      {"two in one case each", {"read", "Read"}, {{"Read", "read"}}},
      {"three of one name", {"README", "readme", "ReadMe", "other"}, {{"README", "ReadMe", "readme"}}},
      {"two groups, in the order of their first names", {"b", "a", "B", "A"}, {{"A", "a"}, {"B", "b"}}},
      {"a name listed twice is one name", {"x", "x"}, {}},
      // APFS and HFS+ fold every letter's case and compare decomposed forms.
      {"non-ASCII letters fold too", {"caf\xc3\xa9", "CAF\xc3\x89"}, {{"CAF\xc3\x89", "caf\xc3\xa9"}}},
      {"composed beside decomposed", {"caf\xc3\xa9", "cafe\xcc\x81"}, {{"cafe\xcc\x81", "caf\xc3\xa9"}}},
      {"another case, another form",
       {"\xc3\x89t\xc3\xa9", "e\xcc\x81t\xc3\xa9"},
       {{"e\xcc\x81t\xc3\xa9", "\xc3\x89t\xc3\xa9"}}},
      {"sharp s folds to ss",
       {"stra\xc3\x9f"
        "e",
        "STRASSE"},
       {{"STRASSE",
         "stra\xc3\x9f"
         "e"}}},
      // Folding turns the iota subscript (U+0345) into a letter; the marks
      // are put in canonical order first, as Apple's caseless form does.
      {"U+1FB4 beside U+1FB3 U+0301",
       {"\xe1\xbe\xb4", "\xe1\xbe\xb3\xcc\x81"},
       {{"\xe1\xbe\xb3\xcc\x81", "\xe1\xbe\xb4"}}},
      {"U+03B1 U+0345 U+0301 beside U+03B1 U+0301 U+0345",
       {"\xce\xb1\xcd\x85\xcc\x81", "\xce\xb1\xcc\x81\xcd\x85"},
       {{"\xce\xb1\xcc\x81\xcd\x85", "\xce\xb1\xcd\x85\xcc\x81"}}},
      // HFS+ leaves these out of the names it compares.
      {"a zero-width non-joiner",
       {"ab",
        "a\xe2\x80\x8c"
        "b"},
       {{"ab",
         "a\xe2\x80\x8c"
         "b"}}},
      {"a right-to-left mark and another case",
       {"AB",
        "a\xe2\x80\x8f"
        "b"},
       {{"AB",
         "a\xe2\x80\x8f"
         "b"}}},
      {"an embedding and a byte order mark",
       {"\xe2\x80\xaa"
        "x",
        "x\xef\xbb\xbf"},
       {{"x\xef\xbb\xbf",
         "\xe2\x80\xaa"
         "x"}}},
      {"U+206A and U+206F",
       {"\xe2\x81\xaa"
        "y",
        "y\xe2\x81\xaf"},
       {{"y\xe2\x81\xaf",
         "\xe2\x81\xaa"
         "y"}}},
      {"the neighbours of those characters stay apart",
       {"z", "z\xe2\x80\x8b", "z\xe2\x80\x90", "z\xe2\x80\xa9", "z\xe2\x80\xaf", "z\xe2\x81\xa9", "z\xe2\x81\xb0"},
       {}},
      {"letters that only look alike stay apart", {"e", "\xc3\xa9", "\xd0\xb5"}, {}},
      {"bytes next to the letters stay apart", {"a@", "a`", "A["}, {}},
      {"a name that is no UTF-8 folds its ASCII letters", {"A\xff", "a\xff", "a\xfe"}, {{"A\xff", "a\xff"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole groups are compared, so a stray group or another order fails just as a missed
    // collision does.
    EXPECT_EQ(namesOf(caseCollisionsIn("folder", c.names)), c.expected);
  }
}

TEST(CaseCollisionsInPaths, FoldersOnTheWayAreEntriesToo) {
  std::vector<std::string> folders;
  // No path here names Contents/Res or Contents/res by itself; both are known only from the files
  // below them.
  Groups groups =
      namesOf(caseCollisionsInPaths({"A.app/", "A.app/Contents/", "A.app/Contents/Res/x", "A.app/Contents/res/y",
                                     "A.app/Contents/Res/Y", "A.app/Contents/Res/y", "B.app/"}),
              &folders);
  // Res and res clash inside A.app/Contents, Y and y inside A.app/Contents/Res. The y under res is
  // alone in its folder and adds no group.
  EXPECT_EQ(groups, (Groups{{"Res", "res"}, {"Y", "y"}}));
  EXPECT_EQ(folders, (std::vector<std::string>{"A.app/Contents", "A.app/Contents/Res"}));
  EXPECT_EQ(namesOf(caseCollisionsInPaths({"a.app/", "A.app/"})), (Groups{{"A.app", "a.app"}}));
  // A folder and a file spelled exactly alike are one name, so they are no collision of case.
  EXPECT_EQ(namesOf(caseCollisionsInPaths({"A.app/x/", "A.app/x"})), Groups{});
}

TEST(CaseCollisionsIn, SaysHowTheNamesDiffer) {
  struct Case {
    std::vector<std::string> names;
    std::string described;
  };
  // Each text is only a piece of the message, so a row can give just the part it is about. The
  // third row differs in case and in the form of its first letter, so both must be named; in the
  // fourth both names are composed, and they are shown as they are, not byte for byte.
  const Case cases[] = {
      {{"Read", "read"},
       "f/Read and f/read differ only in case; on the default macOS volume, which ignores case, a first start "
       "makes one over the other and a file is lost"},
      // Shown byte for byte, or the two would look alike.
      {{"caf\xc3\xa9", "cafe\xcc\x81"},
       "f/cafe\\xcc\\x81 and f/caf\\xc3\\xa9 are one name in two Unicode forms (composed and decomposed)"},
      {{"\xc3\x89t\xc3\xa9", "e\xcc\x81t\xc3\xa9"}, " differ only in case and Unicode form; "},
      {{"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, "f/\xc3\x89t\xc3\xa9 and f/\xc3\xa9t\xc3\xa9 differ only in case;"},
      {{"ab",
        "a\xe2\x80\x8d"
        "b"},
       "f/ab and f/a\\xe2\\x80\\x8db differ only in characters that Mac OS Extended (HFS+) volumes leave out of "
       "names"},
  };
  for (const Case& c : cases) {
    std::vector<CaseCollision> found = caseCollisionsIn("f", c.names);
    // Stops the test before front() is called on an empty vector.
    ASSERT_EQ(found.size(), 1u) << c.described;
    std::string described = describeCollision(found.front(), true);
    EXPECT_NE(described.find(c.described), std::string::npos) << described;
  }
}

TEST(NameAsMade, DropsEmptyAndDotComponents) {
  EXPECT_EQ(nameAsMade("A.app/./x//y/"), "A.app/x/y");
  EXPECT_EQ(nameAsMade("./A.app/"), "A.app");
  // The ".." stays: dropping it as well would turn this path into A.app/x, which is another file.
  EXPECT_EQ(nameAsMade("A.app/../x"), "A.app/../x");
  EXPECT_EQ(nameAsMade("./"), "");
}

TEST(CaseCollisionsInPaths, NamesAreTakenAsTheLauncherMakesThem) {
  // Without the "." both names lie in A.app/Contents and clash; with it they would seem to lie in
  // two folders.
  EXPECT_EQ(namesOf(caseCollisionsInPaths({"A.app/Contents/Read", "A.app/Contents/./read"})),
            (Groups{{"Read", "read"}}));
  // The doubled slash must not put a folder with an empty name between Contents and x.
  EXPECT_EQ(namesOf(caseCollisionsInPaths({"A.app/Contents//x/a", "A.app/contents/y"})),
            (Groups{{"Contents", "contents"}}));
  // The same name twice is one entry made twice, not two names.
  EXPECT_EQ(namesOf(caseCollisionsInPaths({"A.app/x", "A.app/./x"})), Groups{});
}

}  // namespace
}  // namespace harrowmint::pack
