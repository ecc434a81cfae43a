#include "launcher/bundle_location.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/platform.h"
#include "launcher/base/whole_file.h"
#include "launcher/plist_lookup.h"

namespace harrowmint {

Result<BundleIdentity> locateBundleFrom(Allocator& allocator, std::string_view executablePath, RunReport& report) {
  PathBuffer canonical;
  auto canonicalPath = realPath(executablePath, canonical);
  if (!canonicalPath) return canonicalPath.failure();

  BundleIdentity identity;
  // Taken before anything else is read from the bundle: from here on the
  // bundle root may come to hold something else (confirmStartedBundle).
  auto executable = pathStatusAt(kCurrentDirectory, *canonicalPath, /*followLast=*/true);
  if (!executable) return executable.failure();
  identity.executable = {executable->st_dev, executable->st_ino};
  auto executableName = allocator.copy(lastComponent(*canonicalPath));
  if (!executableName) return executableName.failure();
  identity.executableName = *executableName;
  // A canonical path is absolute, so it always has a parent.
  auto directory = allocator.copy(parentPath(*canonicalPath).value_or("/"));
  if (!directory) return directory.failure();
  identity.executableDirectory = *directory;

  auto root = resolvePath(allocator, identity.executableDirectory, "../../");
  if (!root) return root.failure();
  identity.bundleRoot = *root;

  auto plistPath = joinPaths(allocator, {identity.bundleRoot, "Contents/Info.plist"});
  if (!plistPath) return plistPath.failure();
  auto text = readWholeFile(allocator, *plistPath);
  if (!text) {
    report.plistUnreadable(*plistPath, text.error());
    return text.failure();
  }

  auto identifier = getPlistStringValue(*text, "CFBundleIdentifier");
  if (!identifier) return Failure{ErrorName::UnexpectedNull};
  auto name = getPlistStringValue(*text, "CFBundleName");
  if (!name) return Failure{ErrorName::UnexpectedNull};
  identity.identifier = *identifier;
  identity.name = *name;
  return identity;
}

Result<BundleIdentity> locateBundle(Allocator& allocator, RunReport& report) {
  char executable[platform::kExecutablePathBufferBytes];
  if (auto found = platform::executablePath(executable); !found) return found.failure();
  return locateBundleFrom(allocator, executable, report);
}

Status confirmStartedBundle(Allocator& allocator, const BundleIdentity& identity) {
  auto executablePath = joinPaths(allocator, {identity.executableDirectory, identity.executableName});
  if (!executablePath) return executablePath.failure();
  auto now = pathStatusAt(kCurrentDirectory, *executablePath, /*followLast=*/true);
  if (!now) {
    if (now.error() == ErrorName::FileNotFound) return Failure{ErrorName::SharingViolation};
    return now.failure();
  }
  if (now->st_dev != identity.executable.device || now->st_ino != identity.executable.inode) {
    return Failure{ErrorName::SharingViolation};
  }
  return {};
}

}  // namespace harrowmint
