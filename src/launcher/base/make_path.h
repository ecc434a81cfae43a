#pragma once

#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint {

// Creates the directory at path (relative to the directory handle dir, or to
// the current directory with AT_FDCWD) and every missing directory above it,
// each with the bits 0755 less the umask. The whole path is tried first; on a
// missing parent the walk steps up one component at a time, then comes back
// down creating each one. A component that exists is examined following
// links: a directory or a link to one is accepted, anything else is
// "NotDir", a dangling link "FileNotFound". An existing path is no error.
// Errors: the create-a-directory table; "FileNotFound" when not even the
// first component can be created; the path-status table for examinations.
Status makePath(int dir, std::string_view path);

}  // namespace harrowmint
