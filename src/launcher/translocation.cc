#include "launcher/translocation.h"

#include <sys/stat.h>

#include "launcher/base/file_calls.h"
#include "launcher/base/path_rules.h"

namespace harrowmint {

namespace {
// An absolute path of plain components, as the system's mount table gives
// it. Anything else is not the shape this mapping trusts.
bool isPlainAbsolutePath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

using MaybePath = std::optional<std::string_view>;
}  // namespace

Result<std::optional<std::string_view>> untranslocatedPath(Allocator& allocator, std::string_view path,
                                                           const platform::VolumeNames& volume) {
  if (volume.fileSystemType != "nullfs") return MaybePath();
  if (!isPlainAbsolutePath(volume.mountedOn) || !isPlainAbsolutePath(volume.mountedFrom)) return MaybePath();

  // path = M "/d/" name rest, where rest is empty or begins with "/".
  std::string_view name = lastComponent(volume.mountedFrom);
  if (!path.starts_with(volume.mountedOn)) return MaybePath();
  std::string_view rest = path.substr(volume.mountedOn.size());
  if (!rest.starts_with("/d/")) return MaybePath();
  rest.remove_prefix(3);
  if (!rest.starts_with(name)) return MaybePath();
  rest.remove_prefix(name.size());
  if (!rest.empty() && rest.front() != '/') return MaybePath();

  auto original = allocator.allocate(volume.mountedFrom.size() + rest.size());
  if (!original) return original.failure();
  volume.mountedFrom.copy(original->data(), volume.mountedFrom.size());
  rest.copy(original->data() + volume.mountedFrom.size(), rest.size());
  return MaybePath(std::string_view(original->data(), original->size()));
}

Result<std::optional<BundleIdentity>> untranslocatedIdentity(Allocator& allocator, const BundleIdentity& identity,
                                                             const platform::VolumeNames& volume) {
  using MaybeIdentity = std::optional<BundleIdentity>;
  auto root = untranslocatedPath(allocator, identity.bundleRoot, volume);
  if (!root) return root.failure();
  if (!*root) return MaybeIdentity();
  // The executable directory lies inside the bundle root, so it maps too.
  auto directory = untranslocatedPath(allocator, identity.executableDirectory, volume);
  if (!directory) return directory.failure();
  if (!*directory) return MaybeIdentity();
  BundleIdentity moved = identity;
  moved.bundleRoot = **root;
  moved.executableDirectory = **directory;
  return MaybeIdentity(moved);
}

std::optional<std::string_view> originalSpelling(std::string_view original, std::string_view canonical) {
  if (original == canonical) return original;
  if (equalsIgnoringAsciiCase(original, canonical)) return canonical;
  return std::nullopt;
}

Result<std::optional<BundleIdentity>> trustedOriginalIdentity(Allocator& allocator, const BundleIdentity& original,
                                                              const BundleIdentity& located) {
  using MaybeIdentity = std::optional<BundleIdentity>;
  // The original is what the run removes the workspace for and installs
  // over: a spelling that reached it through a link could name another
  // folder than the one mounted, the workspace among them.
  auto originalStatus = pathStatusAt(kCurrentDirectory, original.bundleRoot, /*followLast=*/true);
  if (!originalStatus || !S_ISDIR(originalStatus->st_mode)) return MaybeIdentity();
  PathBuffer canonical;
  auto resolved = realPath(original.bundleRoot, canonical);
  if (!resolved) return MaybeIdentity();
  auto spelling = originalSpelling(original.bundleRoot, *resolved);
  if (!spelling) return MaybeIdentity();
  auto translocatedStatus = pathStatusAt(kCurrentDirectory, located.bundleRoot, /*followLast=*/true);
  if (!translocatedStatus || translocatedStatus->st_ino != originalStatus->st_ino) return MaybeIdentity();

  BundleIdentity trusted = original;
  if (*spelling != original.bundleRoot) {
    // The executable directory lies inside the bundle root: the same place
    // below the root's other spelling.
    if (!original.executableDirectory.starts_with(original.bundleRoot)) return MaybeIdentity();
    auto root = allocator.copy(*spelling);
    if (!root) return root.failure();
    auto directory = joinPaths(allocator, {*root, original.executableDirectory.substr(original.bundleRoot.size())});
    if (!directory) return directory.failure();
    trusted.bundleRoot = *root;
    trusted.executableDirectory = *directory;
  }
  // The executable located through the view, seen at the original place: the
  // identity the bundle root is confirmed by from now on.
  auto executablePath = joinPaths(allocator, {trusted.executableDirectory, trusted.executableName});
  if (!executablePath) return executablePath.failure();
  auto executable = pathStatusAt(kCurrentDirectory, *executablePath, /*followLast=*/true);
  if (!executable || executable->st_ino != located.executable.inode) return MaybeIdentity();
  trusted.executable = {executable->st_dev, executable->st_ino};
  return MaybeIdentity(trusted);
}

}  // namespace harrowmint
