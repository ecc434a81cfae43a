/*
 * Reduces a directory tree to a sorted map from relative path to a line of text, so that comparing
 * two trees means comparing two maps. snapshotTree walks the tree and has describeEntry put each
 * entry into words at the chosen level of detail; file contents go through describedContent to
 * stay short. describeDifferences then reports where two maps part. Both snapshots must use the
 * same detail and skip list, since the texts differ in form between levels.
 */
#include "support/tree_snapshot.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint::testing {

namespace fs = std::filesystem;

namespace {
constexpr size_t kInlineContent = 4096;

std::string describeEntry(const fs::path& path, TreeDetail detail) {
  struct stat status;
  // lstat describes a link itself, so a link whose target is missing still gets a proper entry.
  if (::lstat(path.c_str(), &status) != 0) return "unreadable";
  char bits[8];
  std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  if (detail != TreeDetail::Everything) {
    if (S_ISLNK(status.st_mode)) return "link " + fs::read_symlink(path).string();
    if (S_ISDIR(status.st_mode)) return detail == TreeDetail::Content ? std::string("dir ") + bits : "dir";
    if (!S_ISREG(status.st_mode)) return "special";
    return std::string("file ") + bits + " " + describedContent(readFile(path));
  }
  char head[96];
  // The whole mode includes the type: a 0644 file shows 100644 and a 0755 directory 040755.
  std::snprintf(head, sizeof head, "mode %06o owner %u:%u ", static_cast<unsigned>(status.st_mode),
                static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid));
  std::string text = head;
  if (S_ISLNK(status.st_mode)) return text + "link " + fs::read_symlink(path).string();
  // Returns before the size and time are added, as a directory's would change with its children.
  if (S_ISDIR(status.st_mode)) return text + "dir";
  struct timespec modified = modificationTime(status);
  text += "size " + std::to_string(status.st_size) + " mtime " + std::to_string(modified.tv_sec) + "." +
          std::to_string(modified.tv_nsec);
  if (!S_ISREG(status.st_mode)) return text;
  return text + " " + describedContent(readFile(path));
}
}  // namespace

std::string describedContent(const std::string& content) {
  // 4096 bytes are still kept as they are; 4097 become a digest of 64 characters.
  return content.size() <= kInlineContent ? content : sha256Hex(content);
}

TreeSnapshot snapshotTree(const fs::path& root, const std::vector<std::string>& skipped, TreeDetail detail) {
  TreeSnapshot snapshot;
  // Comes before the check for existence, so with this detail an absent root still yields one
  // entry, "." as "unreadable".
  if (detail == TreeDetail::Everything) snapshot["."] = describeEntry(root, detail);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return snapshot;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).string();
    bool skip = false;
    for (const std::string& s : skipped) skip = skip || relative == s;
    if (skip) {
      // Has to come before continue, because the loop's increment would otherwise descend into the
      // skipped directory.
      it.disable_recursion_pending();
      continue;
    }
    snapshot[relative] = describeEntry(it->path(), detail);
  }
  // A walk cut short leaves its own entry, so that it differs from a complete one instead of
  // passing as a smaller tree.
  if (error) snapshot["(walk failed)"] = error.message();
  return snapshot;
}

std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  // Going from {a: 1, b: 2} to {b: 3, c: 4}, this loop reports a as removed and b as changed, and
  // the next one c as added. Equal snapshots give an empty string.
  for (const auto& [path, entry] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      out += "removed: " + path + "\n";
    } else if (found->second != entry) {
      out += "changed: " + path + ": " + entry + " -> " + found->second + "\n";
    }
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) out += "added: " + path + ": " + entry + "\n";
  }
  return out;
}

}  // namespace harrowmint::testing
