#pragma once

#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint {

// Asked between one entry's removal and the next: true stops a removal
// there, with what is left still on disk.
using RemovalStop = bool (*)();

// Removes the entry name inside the open directory parent, with all its
// content if it is a directory. No symbolic link is ever followed: a link is
// removed itself, its target left alone. An entry that does not exist is no
// error. At most 16 nested directories are held open, two more below that
// depth, whatever the depth of the tree. Errors: the remove, open and status
// tables, "Unexpected" for a listing failure, "OperationAborted" when stop
// (if given) said so.
Status removeTree(int parent, std::string_view name, RemovalStop stop = nullptr);

// The same for the entry at path, through a handle of its parent directory:
// links on the way to the parent are followed, the last component never is.
// A path without "/" names an entry of the current directory. Errors:
// "CannotDeleteRootDirectory" for "" or a path of "/" only, the open table
// for the parent, those of removeTree.
Status removeTreeAt(std::string_view path, RemovalStop stop = nullptr);

}  // namespace harrowmint
