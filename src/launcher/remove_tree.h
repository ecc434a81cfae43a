#pragma once

#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint {

// Removes the entry name inside the open directory parent, with all its
// content if it is a directory. No symbolic link is ever followed: a link is
// removed itself, its target left alone. An entry that does not exist is no
// error. At most 16 nested directories are held open, two more below that
// depth, whatever the depth of the tree. Errors: the remove, open and status
// tables, "Unexpected" for a listing failure.
Status removeTree(int parent, std::string_view name);

}  // namespace harrowmint
