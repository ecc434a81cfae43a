/*
 * Checks how archive entries are ordered so that files with the same extension lie together. One
 * test pins how the extension is read from an archive name, the other the order that
 * orderForCompression gives a whole list, which it rearranges in place.
 */
#include "pack/source/archive_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harrowmint::pack {
namespace {

// Only the last path component counts, and in it only what follows the last dot: lib.d/README has
// no extension, x.tar.gz has gz. A dot that starts or ends the name gives none.
TEST(ArchiveOrder, GroupingExtension) {
  struct Case {
    std::string name;
    std::string extension;
  };
  const Case cases[] = {
      {"a.app/lib/x.py", "py"},
      {"a.app/lib/x.cpython-311.pyc", "pyc"},
      {"a.app/README", ""},
      {"a.app/.profile", ""},
      {"a.app/lib.d/README", ""},
      {"a.app/x.tar.gz", "gz"},
      {"a.app/trailing.", ""},
      {"a.app/Contents/", ""},
      {"x.py", "py"},
  };
  for (const Case& c : cases) EXPECT_EQ(groupingExtension(c.name), c.extension) << c.name;
}

SourceEntry entry(TarEntryKind kind, std::string name) { return SourceEntry{kind, std::move(name), {}, 0644, 0, {}}; }

// Folders first as the walk gave them, so each still follows its parent;
// files by extension, in walk order within one; links last.
TEST(ArchiveOrder, FoldersThenFilesByExtensionThenLinks) {
  using K = TarEntryKind;
  std::vector<SourceEntry> entries = {
      entry(K::Directory, "a.app/"),           entry(K::Directory, "a.app/b/"),
      entry(K::RegularFile, "a.app/b/z.py"),   entry(K::RegularFile, "a.app/b/y.txt"),
      entry(K::SymbolicLink, "a.app/b/link"),  entry(K::Directory, "a.app/b/c/"),
      entry(K::RegularFile, "a.app/b/c/a.py"), entry(K::RegularFile, "a.app/b/c/NOTES"),
      entry(K::Directory, "a.app/d/"),         entry(K::RegularFile, "a.app/d/b.txt"),
  };
  orderForCompression(entries);
  std::vector<std::string> names;
  for (const SourceEntry& e : entries) names.push_back(e.archiveName);
  // Extensions sort as text, so NOTES with its empty one leads, then py, then txt. z.py stays
  // ahead of c/a.py because the walk met it first; a sort that is not stable could swap them.
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.app/", "a.app/b/", "a.app/b/c/", "a.app/d/", "a.app/b/c/NOTES", "a.app/b/z.py",
                                      "a.app/b/c/a.py", "a.app/b/y.txt", "a.app/d/b.txt", "a.app/b/link"}));
}

}  // namespace
}  // namespace harrowmint::pack
