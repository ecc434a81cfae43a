#include "launcher/base/remove_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"

namespace harrowmint {

namespace {
constexpr int kMaxNestedHandles = 16;

enum class Unlinked { Done, IsDirectory };

// Unlinks a non-directory; tells when the entry turns out to be a directory.
// Linux reports that as EISDIR, macOS as EPERM, which reads as "AccessDenied";
// then only the entry's kind, not followed, tells the two apart.
Result<Unlinked> unlinkEntry(int parent, std::string_view name) {
  auto removed = removeAt(parent, name, /*directory=*/false);
  if (removed || removed.error() == ErrorName::FileNotFound) return Unlinked::Done;
  if (removed.error() == ErrorName::IsDir) return Unlinked::IsDirectory;
  if (removed.error() == ErrorName::AccessDenied) {
    auto status = pathStatusAt(parent, name, /*followLast=*/false);
    if (status && S_ISDIR(status->st_mode)) return Unlinked::IsDirectory;
  }
  return removed.failure();
}

enum class Opened { Listing, Gone };

// Opens name as a directory without following a final link. An entry that is
// not a directory (or is a link) after all is unlinked instead.
Result<Opened> openForEmptying(int parent, std::string_view name, std::optional<DirectoryListing>& out) {
  auto fd = openDirectoryAt(parent, name, /*followLast=*/false);
  if (!fd) {
    if (fd.error() == ErrorName::FileNotFound) return Opened::Gone;
    if (fd.error() == ErrorName::NotDir || fd.error() == ErrorName::SymLinkLoop) {
      auto unlinked = unlinkEntry(parent, name);
      if (!unlinked) return unlinked.failure();
      return Opened::Gone;
    }
    return fd.failure();
  }
  auto listing = DirectoryListing::fromHandle(std::move(*fd));
  if (!listing) return listing.failure();
  out.emplace(std::move(*listing));
  return Opened::Listing;
}

// Below the depth limit: walks one directory at a time from the subtree's top,
// holding only the current directory and its parent, and removes one emptied
// directory per walk until the top itself is gone.
Status removeDeepSubtree(int topParent, std::string_view topName, RemovalStop stop) {
  char currentName[1024];
  for (;;) {
    std::optional<DirectoryListing> parent;
    std::optional<DirectoryListing> current;
    auto opened = openForEmptying(topParent, topName, current);
    if (!opened) return opened.failure();
    if (*opened == Opened::Gone) return {};
    bool atTop = true;
    bool restart = false;
    size_t currentLength = 0;

    for (;;) {
      bool descended = false;
      for (;;) {
        if (stop != nullptr && stop()) return Failure{ErrorName::OperationAborted};
        auto entry = current->next();
        if (!entry) return entry.failure();
        if (!entry->has_value()) break;
        std::string_view name = (*entry)->name;
        bool isDirectory = (*entry)->type == DT_DIR;
        if (!isDirectory) {
          auto unlinked = unlinkEntry(current->handle(), name);
          if (!unlinked) return unlinked.failure();
          isDirectory = *unlinked == Unlinked::IsDirectory;
        }
        if (!isDirectory) continue;
        if (name.size() >= sizeof currentName) return Failure{ErrorName::NameTooLong};
        std::memcpy(currentName, name.data(), name.size());
        currentLength = name.size();
        // The directory above is let go of before the one below is opened,
        // so that the walk never holds more than two.
        parent = std::move(current);
        current.reset();
        auto childOpened = openForEmptying(parent->handle(), std::string_view(currentName, currentLength), current);
        if (!childOpened) return childOpened.failure();
        if (*childOpened == Opened::Gone) {
          restart = true;
          break;
        }
        atTop = false;
        descended = true;
        break;
      }
      if (restart || !descended) break;
    }
    if (restart) continue;

    // current is empty now: remove it and start again from the top.
    current.reset();
    int containing = atTop ? topParent : parent->handle();
    std::string_view name = atTop ? topName : std::string_view(currentName, currentLength);
    auto removed = removeAt(containing, name, /*directory=*/true);
    if (!removed && removed.error() != ErrorName::FileNotFound && removed.error() != ErrorName::DirNotEmpty) {
      return removed;
    }
    if (atTop && removed) return {};
  }
}

Status removeDirectory(int parent, std::string_view name, int openHandles, RemovalStop stop);

// Empties the listing's directory; nested directories are removed whole.
Status emptyDirectory(DirectoryListing& listing, int openHandles, RemovalStop stop) {
  for (;;) {
    if (stop != nullptr && stop()) return Failure{ErrorName::OperationAborted};
    auto entry = listing.next();
    if (!entry) return entry.failure();
    if (!entry->has_value()) return {};
    std::string_view name = (*entry)->name;
    bool isDirectory = (*entry)->type == DT_DIR;
    if (!isDirectory) {
      auto unlinked = unlinkEntry(listing.handle(), name);
      if (!unlinked) return unlinked.failure();
      isDirectory = *unlinked == Unlinked::IsDirectory;
    }
    if (isDirectory) {
      if (auto removed = removeDirectory(listing.handle(), name, openHandles, stop); !removed) return removed;
    }
  }
}

// Removes the directory name inside parent with all its content, with
// openHandles directories of the descent already open.
Status removeDirectory(int parent, std::string_view name, int openHandles, RemovalStop stop) {
  if (openHandles >= kMaxNestedHandles) return removeDeepSubtree(parent, name, stop);
  for (;;) {
    std::optional<DirectoryListing> listing;
    auto opened = openForEmptying(parent, name, listing);
    if (!opened) return opened.failure();
    if (*opened == Opened::Gone) return {};
    if (auto emptied = emptyDirectory(*listing, openHandles + 1, stop); !emptied) return emptied;
    listing.reset();
    auto removed = removeAt(parent, name, /*directory=*/true);
    if (removed || removed.error() == ErrorName::FileNotFound) return {};
    // Something appeared meanwhile: list it again from the start.
    if (removed.error() != ErrorName::DirNotEmpty) return removed;
  }
}
}  // namespace

Status removeTree(int parent, std::string_view name, RemovalStop stop) {
  auto unlinked = unlinkEntry(parent, name);
  if (!unlinked) return unlinked.failure();
  if (*unlinked == Unlinked::Done) return {};
  return removeDirectory(parent, name, 0, stop);
}

Status removeTreeAt(std::string_view path, RemovalStop stop) {
  std::string_view name = lastComponent(path);
  if (name.empty()) return Failure{ErrorName::CannotDeleteRootDirectory};
  auto opened = openDirectoryAt(kCurrentDirectory, parentPath(path).value_or("."), /*followLast=*/true);
  if (!opened) return opened.failure();
  FileHandle parent(std::move(*opened));
  return removeTree(parent.get(), name, stop);
}

}  // namespace harrowmint
