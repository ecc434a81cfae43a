#include "launcher/base/make_path.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"

namespace harrowmint {

namespace {
constexpr mode_t kDirectoryMode = 0755;

// A directory, or a link to one, is what an existing component must be.
Status examineExisting(int dir, std::string_view component) {
  auto status = pathStatusAt(dir, component, /*followLast=*/true);
  if (!status) return status.failure();
  if (!S_ISDIR(status->st_mode)) return Failure{ErrorName::NotDir};
  return {};
}

// Creates one component; an existing one is examined instead.
Status makeOne(int dir, std::string_view component) {
  auto made = makeDirectoryAt(dir, component, kDirectoryMode);
  if (made || made.error() != ErrorName::PathAlreadyExists) return made;
  return examineExisting(dir, component);
}

// The end of the component after the prefix [0, end).
size_t nextComponentEnd(std::string_view path, size_t end) {
  while (end < path.size() && path[end] == '/') ++end;
  size_t slash = path.find('/', end);
  return slash == std::string_view::npos ? path.size() : slash;
}
}  // namespace

Status makePath(int dir, std::string_view path) {
  path = withoutTrailingSlashes(path);

  // Up: find the deepest prefix that can be created or already exists.
  size_t end = path.size();
  for (;;) {
    std::string_view prefix = path.substr(0, end);
    auto made = makeDirectoryAt(dir, prefix, kDirectoryMode);
    if (made) break;
    if (made.error() == ErrorName::PathAlreadyExists) {
      if (auto examined = examineExisting(dir, prefix); !examined) return examined;
      break;
    }
    if (made.error() != ErrorName::FileNotFound) return made;
    // A parent is missing (ENOENT, or ENOTCONN on some file systems).
    auto parent = parentPath(prefix);
    if (!parent || *parent == "/") return Failure{ErrorName::FileNotFound};
    end = parent->size();
  }

  // Down: every remaining component in turn.
  while (end < path.size()) {
    end = nextComponentEnd(path, end);
    if (auto made = makeOne(dir, path.substr(0, end)); !made) return made;
  }
  return {};
}

}  // namespace harrowmint
