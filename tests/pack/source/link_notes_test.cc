/*
 * Checks how symbolic links are judged against the list of entries alone, with no file system
 * behind it. linkResolvesInTree follows one target through the tree's own links;
 * noteCopiedAndDanglingLinks goes over a whole tree and warns of frameworks whose links became
 * folders and of links to nothing. Both tests start from kFramework, a correctly laid out
 * framework.
 */
#include "pack/source/link_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

// The archive name of a folder ends in a slash while its relative path does not. folder("") stands
// for the bundle itself, with an empty relative path.
SourceEntry folder(std::string path) { return {TarEntryKind::Directory, path + "/", path}; }
SourceEntry file(std::string path) { return {TarEntryKind::RegularFile, path, path}; }
SourceEntry link(std::string path, std::string target) {
  SourceEntry entry{TarEntryKind::SymbolicLink, path, path};
  entry.linkTarget = std::move(target);
  return entry;
}

// A framework as a Mac lays it out: Versions/A holds it, Current and the
// top-level names are links through it.
const std::vector<SourceEntry> kFramework = {
    folder(""),
    folder("Contents"),
    folder("Contents/Frameworks"),
    folder("Contents/Frameworks/Lib.framework"),
    folder("Contents/Frameworks/Lib.framework/Versions"),
    folder("Contents/Frameworks/Lib.framework/Versions/A"),
    file("Contents/Frameworks/Lib.framework/Versions/A/Lib"),
    link("Contents/Frameworks/Lib.framework/Versions/Current", "A"),
    link("Contents/Frameworks/Lib.framework/Lib", "Versions/Current/Lib"),
};

// The link's own path only says where the target starts, so Contents/x need not be in the tree.
// Lib leads to Versions/Current/Lib, Current leads to A, and the walk ends at the file
// Versions/A/Lib. Targets outside the bundle count as resolved, which keeps them from being
// reported as dangling.
TEST(LinkResolvesInTree, FollowsTheTreesOwnLinks) {
  struct Case {
    const char* what;
    std::string link;
    std::string target;
    bool resolves;
  };
  const Case cases[] = {
      {"through a link on the way", "Contents/Frameworks/Lib.framework/Lib", "Versions/Current/Lib", true},
      {"a folder", "Contents/Frameworks/Lib.framework/Versions/Current", "A", true},
      {"up and down", "Contents/x", "Frameworks/Lib.framework/../Lib.framework/Lib", true},
      {"a missing file", "Contents/x", "Frameworks/Lib.framework/Versions/A/Gone", false},
      {"a missing file behind a link", "Contents/x", "Frameworks/Lib.framework/Versions/Current/Gone", false},
      {"out of the bundle, not judged here", "Contents/x", "../../elsewhere", true},
      {"absolute, not judged here", "Contents/x", "/usr/lib", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(linkResolvesInTree(kFramework, c.link, c.target), c.resolves);
  }
  // A loop of links resolves to nothing.
  std::vector<SourceEntry> loop = {folder(""), link("a", "b"), link("b", "a")};
  // Following a to b and back must come to an end and give false, not run on forever.
  EXPECT_FALSE(linkResolvesInTree(loop, "a", "b"));
}

TEST(NoteCopiedAndDanglingLinks, NamesACopiedFrameworkAndLinksToNothing) {
  Diagnostics clean;
  noteCopiedAndDanglingLinks(kFramework, "SOURCE", clean);
  EXPECT_TRUE(clean.messages(Severity::Warning).empty());

  // As cp -rL leaves it: Current a folder of its own.
  std::vector<SourceEntry> copied(kFramework.begin(), kFramework.end() - 2);
  copied.push_back(folder("Contents/Frameworks/Lib.framework/Versions/Current"));
  copied.push_back(file("Contents/Frameworks/Lib.framework/Versions/Current/Lib"));
  copied.push_back(link("Contents/Resources-gone", "Nowhere"));
  Diagnostics diagnostics;
  noteCopiedAndDanglingLinks(copied, "SOURCE", diagnostics);
  EXPECT_EQ(diagnostics.messages(Severity::Warning),
            (std::vector<std::string>{
                "SOURCE/Contents/Frameworks/Lib.framework: its Versions/Current is a folder, not a symbolic link, "
                "as a copy that follows links (cp -rL, some archivers and file shares) leaves it; macOS takes it "
                "for a broken framework. Copy the app with its links kept (cp -R, ditto, tar)",
                "1 symbolic link pointing at nothing in the app (SOURCE/Contents/Resources-gone -> Nowhere): a "
                "first start makes them as they are, dangling; a copy that lost their targets leaves such links"}));
}

}  // namespace
}  // namespace harrowmint::pack
