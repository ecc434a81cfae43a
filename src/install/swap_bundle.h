#pragma once

#include <string_view>

#include "launcher/allocator.h"
#include "launcher/result.h"

namespace harrowmint {

// Moves the running bundle to <workspace>/backup.app and the first ".app"
// entry of the workspace to the bundle root. Writes "bundleFileName: {s}\n".
// Nothing is undone on failure. Errors: those of getFilenameFromExtension,
// "OutOfMemory", and the rename table.
Status swapBundle(Allocator& allocator, std::string_view bundleRoot, std::string_view workspacePath);

}  // namespace harrowmint
