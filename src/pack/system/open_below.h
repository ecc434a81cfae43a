#pragma once

// Files of a folder the tool reads (SOURCE, or an unpacked app) opened from
// the folder's own handle, one component at a time, with no symbolic link
// followed in any component: a folder replaced by a link to somewhere else,
// at any moment, cannot make the tool read what lies outside.

#include <sys/stat.h>

#include <string_view>

#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"

namespace harrowmint::pack {

// relativePath ("" for the folder itself) opened below the folder open as
// root with flags: each folder on the way with O_DIRECTORY | O_NOFOLLOW,
// the last component with flags | O_NOFOLLOW. Errors: the open table; a
// link on the way is "SymLinkLoop" or "NotDir" (as the system words it),
// and so is a link as the last component.
Result<FileHandle> openBelow(int root, std::string_view relativePath, int flags);

// Whether two statuses are of one file as the walk saw it: the same device,
// inode and kind, and for a regular file the same size.
bool sameFile(const struct stat& first, const struct stat& second);

}  // namespace harrowmint::pack
