#include "launcher/base/filename_from_extension.h"

#include <dirent.h>
#include <sys/stat.h>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"

namespace harrowmint {

namespace {
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// Whether a listed entry is a directory itself, not a link to one. Most file
// systems say so in the listing; where one does not, the entry is examined.
Result<bool> isRealDirectory(int directory, const DirectoryEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  auto status = pathStatusAt(directory, entry.name, /*followLast=*/false);
  if (!status) {
    if (status.error() == ErrorName::FileNotFound) return false;
    return status.failure();
  }
  return S_ISDIR(status->st_mode);
}
}  // namespace

bool hasExtension(std::string_view name, std::string_view extension) { return extensionOf(name) == extension; }

Result<std::string_view> getFilenameFromExtension(Allocator& allocator, std::string_view directory,
                                                  std::string_view extension, std::string_view except,
                                                  EntryKinds kinds) {
  auto handle = openDirectoryAt(kCurrentDirectory, directory, /*followLast=*/true);
  if (!handle) return handle.failure();
  auto listing = DirectoryListing::fromHandle(std::move(*handle));
  if (!listing) return listing.failure();
  for (;;) {
    auto entry = listing->next();
    if (!entry) return entry.failure();
    if (!entry->has_value()) return Failure{ErrorName::FileNotFound};
    std::string_view name = (*entry)->name;
    if (!except.empty() && name == except) continue;
    if (!hasExtension(name, extension)) continue;
    if (kinds == EntryKinds::DirectoriesOnly) {
      auto directoryEntry = isRealDirectory(listing->handle(), **entry);
      if (!directoryEntry) return directoryEntry.failure();
      if (!*directoryEntry) continue;
    }
    return allocator.copy(name);
  }
}

}  // namespace harrowmint
