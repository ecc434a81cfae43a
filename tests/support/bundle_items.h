#pragma once

// Bundles described entry by entry, as archives for a payload and as the
// tree they must leave on disk, and the tree that is there.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/tree_snapshot.h"

namespace harrowmint::testing {

// One entry of a bundle as it should stand on disk after the first start.
struct Item {
  enum Kind { Directory, File, Link } kind;
  std::string path;     // below the workspace, e.g. "Example.app/Contents/"
  std::string content;  // file data or link target
  unsigned mode = 0;    // files only; directories are always made 0755
};

// A bundle with what real apps hold: nested folders, files of several modes,
// an empty file and folder, a name of 256 bytes, a framework with links. The
// file modes are ones the usual file-creation mask (022) leaves alone.
std::vector<Item> realisticBundle(const std::string& top = "Example.app");

// The archive of items in the launcher's dialect.
std::string tarOf(const std::vector<Item>& items);

// What a first start or an extraction made below root.
inline TreeSnapshot treeOf(const std::filesystem::path& root) { return snapshotTree(root, {}, TreeDetail::Content); }

// The tree the items describe, relative to the directory named top, as
// treeOf describes it.
TreeSnapshot expectedTree(const std::vector<Item>& items, const std::string& top);

// The names of directory in the order the system lists them.
std::vector<std::string> listingOrder(const std::filesystem::path& directory);

}  // namespace harrowmint::testing
