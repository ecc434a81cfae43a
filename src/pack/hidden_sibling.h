#pragma once

// Hidden working folders beside a path: parent/.<base>.<tag>-<pid>-<n>. The
// process id in the name lets a later run tell a folder whose maker is still
// at work from one left by a run that was killed.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// parent/.<base>.<tag>-<pid>-<number> with this process's id; nothing is made.
std::string hiddenSiblingPath(std::string_view parent, std::string_view base, std::string_view tag, int number);

// Makes a new folder parent/.<base>.<tag>-<pid>-<n> (mode 0755), pid this
// process's id and n the first number that is free, and returns its path.
// Errors: the create-a-directory table.
Result<std::string> makeHiddenSibling(std::string_view parent, std::string_view base, std::string_view tag);

// The maker's process id when name is ".<base>.<tag>-<pid>-<n>" with pid and
// n in plain decimal and pid from 1 to the largest pid_t; none otherwise.
std::optional<pid_t> hiddenSiblingMaker(std::string_view name, std::string_view base, std::string_view tag);

// The names in parent of hidden siblings of base with tag whose maker no
// longer runs. Call it before this process makes siblings of its own: one
// that carries this process's id can then only have been left by an earlier
// process that had the same id, and counts as abandoned too. Errors: the
// open table for parent, "Unexpected" for a listing failure, those of
// processExists.
Result<std::vector<std::string>> abandonedSiblings(std::string_view parent, std::string_view base,
                                                   std::string_view tag);

}  // namespace harrowmint::pack
