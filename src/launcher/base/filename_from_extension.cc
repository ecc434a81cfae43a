#include "launcher/base/filename_from_extension.h"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <span>

#include "launcher/base/directory_listing.h"
#include "launcher/base/file_calls.h"

namespace harrowmint {

namespace {
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// The kind of what name (relative to directory) is itself, a final link not
// followed; nullopt when it is not there.
Result<std::optional<mode_t>> kindAt(int directory, std::string_view name) {
  auto status = pathStatusAt(directory, name, /*followLast=*/false);
  if (!status) {
    if (status.error() == ErrorName::FileNotFound) return std::optional<mode_t>();
    return status.failure();
  }
  return std::optional<mode_t>(status->st_mode & S_IFMT);
}

// Whether a listed entry is an application bundle: a directory itself, not
// a link to one, with a real Contents directory holding a regular
// Info.plist. Anything less (an empty folder, a Contents that is a link to
// elsewhere) would be installed in the user's place as an app that cannot
// start, or that starts what the link leads to. Most file systems give the
// entry's kind in the listing, which is then taken; where one does not, the
// entry is examined.
Result<bool> isAppBundle(int directory, const DirectoryEntry& entry) {
  if (entry.type != DT_UNKNOWN && entry.type != DT_DIR) return false;
  // A listed name is one component, so the three paths fit a path buffer.
  constexpr std::string_view kContents = "/Contents";
  constexpr std::string_view kInfoPlist = "/Contents/Info.plist";
  char path[kMaxPathBytes + 1];
  if (entry.name.size() + kInfoPlist.size() > kMaxPathBytes) return false;
  entry.name.copy(path, entry.name.size());
  kInfoPlist.copy(path + entry.name.size(), kInfoPlist.size());
  const struct {
    size_t length;
    mode_t kind;
  } expected[] = {{entry.name.size(), S_IFDIR},
                  {entry.name.size() + kContents.size(), S_IFDIR},
                  {entry.name.size() + kInfoPlist.size(), S_IFREG}};
  // A listing that gives the entry as a directory has said what a status
  // call of it would.
  for (const auto& part : std::span(expected).subspan(entry.type == DT_DIR ? 1 : 0)) {
    auto found = kindAt(directory, std::string_view(path, part.length));
    if (!found) return found.failure();
    if (*found != part.kind) return false;
  }
  return true;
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
    if (kinds == EntryKinds::AppBundles) {
      auto bundle = isAppBundle(listing->handle(), **entry);
      if (!bundle) return bundle.failure();
      if (!*bundle) continue;
    }
    return allocator.copy(name);
  }
}

}  // namespace harrowmint
