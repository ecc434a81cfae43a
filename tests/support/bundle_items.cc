/*
 * Describes a sample app bundle once, as a list of items, and derives both sides of an unpacking
 * test from it. tarOf turns the list into archive bytes, and expectedTree turns the same list into
 * the paths, modes and contents that should be on disk afterwards. listingOrder stands apart and
 * reads the names in a real folder.
 */
#include "support/bundle_items.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

std::vector<Item> realisticBundle(const std::string& top) {
  const std::string r = top + "/Contents/Resources/";
  const std::string f = top + "/Contents/Frameworks/Lib.framework/";
  // A full name of exactly 256 bytes: a 155-byte prefix and a 100-byte name.
  const std::string longDirectory = r + std::string(155 - r.size(), 'd');
  // With "Example.app" as top, r is 31 bytes, so 124 letters fill the prefix to 155. A top over
  // 135 bytes would make the subtraction wrap. The long folder gets no item of its own, so an
  // unpacker has to make it for the file.
  const std::string longName = longDirectory + "/" + std::string(100, 'n');
  // Parents come before their contents, and folder paths end in "/". For a link the content is its
  // target; Lib and Resources lead through Current, itself a link. The 5000 bytes span ten tar
  // blocks, the last one partly filled.
  return {
      {Item::Directory, top + "/"},
      {Item::Directory, top + "/Contents/"},
      {Item::File, top + "/Contents/Info.plist",
       "<plist><dict><key>CFBundleIdentifier</key><string>com.example.app</string>"
       "<key>CFBundleName</key><string>Example</string><key>installed</key><true/></dict></plist>\n",
       0644},
      {Item::File, top + "/Contents/PkgInfo", "APPL????", 0644},
      {Item::Directory, top + "/Contents/MacOS/"},
      {Item::File, top + "/Contents/MacOS/Example", "#!/bin/sh\necho the real application\n", 0755},
      {Item::File, top + "/Contents/MacOS/helper", "private helper", 0700},
      {Item::Directory, r},
      {Item::Directory, r + "en.lproj/"},
      {Item::File, r + "en.lproj/Localizable.strings", "\"Hello\" = \"Hello\";\n", 0644},
      {Item::File, r + "read-only.dat", std::string(5000, 'r'), 0444},
      {Item::File, r + "secret.key", "key", 0600},
      {Item::File, r + "empty-file", "", 0644},
      {Item::Directory, r + "Empty/"},
      {Item::File, longName, "a name of 256 bytes", 0644},
      {Item::Directory, top + "/Contents/Frameworks/"},
      {Item::Directory, f},
      {Item::Directory, f + "Versions/"},
      {Item::Directory, f + "Versions/A/"},
      {Item::File, f + "Versions/A/Lib", std::string("\xcf\xfa\xed\xfe library", 12), 0755},
      {Item::Directory, f + "Versions/A/Resources/"},
      {Item::File, f + "Versions/A/Resources/Info.plist", "<plist>framework</plist>\n", 0644},
      {Item::Link, f + "Versions/Current", "A"},
      {Item::Link, f + "Lib", "Versions/Current/Lib"},
      {Item::Link, f + "Resources", "Versions/Current/Resources"},
  };
}

std::string tarOf(const std::vector<Item>& items) {
  TarBuilder tar;
  for (const Item& item : items) {
    switch (item.kind) {
      case Item::Directory:
        tar.directory(item.path);
        break;
      case Item::File:
        tar.file(item.path, item.content, item.mode);
        break;
      case Item::Link:
        tar.symlink(item.path, item.content);
        break;
    }
  }
  return tar.end().bytes();
}

TreeSnapshot expectedTree(const std::vector<Item>& items, const std::string& top) {
  std::map<std::string, std::string> tree;
  for (const Item& item : items) {
    std::string relative = fs::path(item.path).lexically_relative(top).lexically_normal().string();
    // Folder items keep their "/" through normalisation, so "Contents/MacOS/" becomes the key
    // "Contents/MacOS". The item for top itself comes out as "." or empty and is skipped below.
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    if (relative == "." || relative.empty()) continue;
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", item.mode);
    switch (item.kind) {
      case Item::Directory:
        tree[relative] = "dir 0755";
        break;
      case Item::File:
        tree[relative] = std::string("file ") + mode + " " + describedContent(item.content);
        break;
      case Item::Link:
        tree[relative] = "link " + item.content;
        break;
    }
    // Directories that only a longer name implies are made 0755 as well.
    for (fs::path parent = fs::path(relative).parent_path(); !parent.empty(); parent = parent.parent_path()) {
      // emplace leaves an existing entry alone, so a path already listed as a link or file is not
      // turned into a folder.
      tree.emplace(parent.string(), "dir 0755");
    }
  }
  return tree;
}

// Gives the names in the order readdir returns them, unsorted and without going into subfolders. A
// folder that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> listingOrder(const fs::path& directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = readdir(listing)) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

}  // namespace harrowmint::testing
