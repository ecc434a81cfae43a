#pragma once

// The one description of a tree on disk that the tests compare: every entry
// below a folder, keyed by its path relative to the folder, walked without
// ever following a link.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace harrowmint::testing {

enum class TreeDetail {
  // Kind and permission bits; a file's content, a link's target. What a
  // first start or an extraction must make.
  Content,
  // The same without a directory's bits, which the file-creation mask
  // decides on both sides: for a tree made again from a packed one.
  FileContent,
  // The folder itself too, and every entry's whole mode and owner, a file's
  // size and modification time: for a tree nothing may change.
  // Directory times are left out: a directory whose child the launcher may
  // make or remove changes them.
  Everything,
};

// Subtrees whose relative paths are in skipped are not entered at all (so a
// skipped subtree may be deeper than any path the system accepts). A folder
// that is not there has no entries below it.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshotTree(const std::filesystem::path& root, const std::vector<std::string>& skipped = {},
                          TreeDetail detail = TreeDetail::Everything);

// A file's content as a snapshot gives it: inline while short, its SHA-256
// digest when long.
std::string describedContent(const std::string& content);

// Lines of the differences between two snapshots, for a failure message.
std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace harrowmint::testing
