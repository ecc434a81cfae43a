#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// path without the slashes at its end, "/" kept.
std::string withoutTrailingSlashes(std::string path);

// The folder path names an entry of: "." for a bare name.
std::string parentOf(std::string_view path);

// Whether anything, a dangling link included, is at path.
bool pathExists(std::string_view path);

// Whether inner is outer or lies below it, both canonical.
bool isWithin(std::string_view inner, std::string_view outer);

// The canonical form of a path that may not exist yet: its parent resolved,
// its last component as given; nullopt when the parent cannot be resolved.
std::optional<std::string> canonicalTarget(std::string_view path);

// Removes the tree called name in the folder parent, whatever it holds,
// without following links. Errors: those of openDirectoryAt for parent and
// of removeTree.
Status removeTreeIn(std::string_view parent, std::string_view name);

// The file at from copied to the file at to, which is created with the bits
// mode (less the umask) or else truncated first; from is opened without
// waiting, so a FIFO there gives what it holds and no hang. Errors: the
// open, read and write tables.
Status copyFile(std::string_view from, std::string_view to, mode_t mode);

}  // namespace harrowmint::pack
