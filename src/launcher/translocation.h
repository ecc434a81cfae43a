#pragma once

// macOS runs a quarantined app that the Finder did not move (one unpacked in
// Downloads, say) translocated: from a read-only nullfs mount at a random
// place, where its swap cannot work. The mount names the original bundle:
// statfs gives the type "nullfs", the mount point M and, as what is mounted,
// the original bundle's own path O; the app then appears at
// M/d/<last component of O>, and a path inside it at that place followed by
// the same inside path.

#include <optional>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/platform.h"
#include "launcher/base/result.h"
#include "launcher/bundle_location.h"

namespace harrowmint {

// Where path really lies when volume (what statfs says of path) is such a
// mount and path is M/d/<last component of O> or lies below it: O followed
// by the rest of path. None for any other volume or shape: a type other than
// "nullfs", an M or O that is not an absolute path of plain components (no
// empty, "." or ".." component, not "/" alone), a path that does not continue
// M at a component boundary with "d" and O's last component, exactly. Touches
// nothing on disk. "OutOfMemory".
Result<std::optional<std::string_view>> untranslocatedPath(Allocator& allocator, std::string_view path,
                                                           const platform::VolumeNames& volume);

// The identity with its bundle root and executable directory at the original
// place when the bundle root is translocated (untranslocatedPath); none when
// it is not. The identifier and name stay as they are. "OutOfMemory".
Result<std::optional<BundleIdentity>> untranslocatedIdentity(Allocator& allocator, const BundleIdentity& identity,
                                                             const platform::VolumeNames& volume);

// Whether original, the bundle path a translocation mount names, may be
// trusted as the place of translocatedRoot, the bundle root the launcher
// runs from: original exists, is a directory, is spelled as its own
// canonical path (no link on the way, nothing the names of the mount table
// do not say), and has the inode number of translocatedRoot (nullfs passes
// the lower folder's inode number through). Any failure to find out counts
// as no: the run then stays where it is.
bool isOriginalOf(std::string_view original, std::string_view translocatedRoot);

}  // namespace harrowmint
