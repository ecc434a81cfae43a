#pragma once

#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint {

// Which entries the search takes: any kind, or only application bundles: a
// real directory (not a symbolic link to one) whose Contents is a real
// directory holding a regular file named Info.plist.
enum class EntryKinds { Any, AppBundles };

// Whether name's extension, from its last "." (which must not be the first
// byte), equals extension exactly: "App.tar.zst" has ".zst", ".zst" has none.
bool hasExtension(std::string_view name, std::string_view extension);

// A copy of the name of the first entry of directory, in listing order, whose
// extension (from its last ".", which must not be the first byte) equals
// extension exactly, passing over an entry named exactly except (when not
// empty) and, with AppBundles, every entry that is not a bundle (its kind
// from the listing, or examined without following links where the listing
// does not say; Contents and Info.plist examined without following links; an
// entry gone meanwhile is passed over). Errors: the
// open table, "Unexpected" for a listing failure, the path-status table,
// "OutOfMemory", "FileNotFound" when nothing matches.
Result<std::string_view> getFilenameFromExtension(Allocator& allocator, std::string_view directory,
                                                  std::string_view extension, std::string_view except = {},
                                                  EntryKinds kinds = EntryKinds::Any);

}  // namespace harrowmint
