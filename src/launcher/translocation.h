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

// How the bundle root should be spelled when original, the bundle path a
// translocation mount names, has the canonical path canonical: original
// itself when the two are the same; canonical when they differ only in the
// case of ASCII letters (a volume that ignores case, a path typed in another
// case, where the system's own spelling is the one the swap and the next
// start's location agree on); none for any other difference (a link on the
// way, a name the mount table does not say). Touches nothing on disk.
std::optional<std::string_view> originalSpelling(std::string_view original, std::string_view canonical);

// The identity at the original place, when original (untranslocatedIdentity
// of located) may be trusted as the place of the translocated bundle root the
// launcher runs from: its bundle root exists, is a directory, has a spelling
// by originalSpelling (which the result takes, for its executable directory
// too), and has the inode number of located's bundle root (nullfs passes the
// lower folder's inode number through); its executable has the inode number
// of located's, and the result takes that executable's device and inode for
// confirmStartedBundle. None when any check fails or cannot be made: the run
// then stays where it is. "OutOfMemory".
Result<std::optional<BundleIdentity>> trustedOriginalIdentity(Allocator& allocator, const BundleIdentity& original,
                                                              const BundleIdentity& located);

}  // namespace harrowmint
