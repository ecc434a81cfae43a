/*
 * Opens a file by walking its relative path one folder at a time, and tells whether two statuses
 * describe one file.
 */
#include "pack/system/open_below.h"

#include <fcntl.h>

#include "launcher/base/file_calls.h"

namespace harrowmint::pack {

Result<FileHandle> openBelow(int root, std::string_view relativePath, int flags) {
  if (relativePath.empty()) return openAt(root, ".", flags);
  FileHandle folder;
  int at = root;
  for (;;) {
    size_t slash = relativePath.find('/');
    std::string_view component = relativePath.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // A leading, doubled or trailing slash ends here: "a/" opens a, then finds an empty component.
    if (component.empty()) return Failure{ErrorName::BadPathName};
    auto opened = openAt(at, component, last ? flags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened || last) return opened;
    folder = std::move(*opened);
    // at only borrows the descriptor; folder keeps it open for the next openAt, and root stays the
    // caller's.
    at = folder.get();
    relativePath.remove_prefix(slash + 1);
  }
}

bool sameFile(const struct stat& first, const struct stat& second) {
  if (first.st_dev != second.st_dev || first.st_ino != second.st_ino) return false;
  if ((first.st_mode & S_IFMT) != (second.st_mode & S_IFMT)) return false;
  return !S_ISREG(first.st_mode) || first.st_size == second.st_size;
}

}  // namespace harrowmint::pack
