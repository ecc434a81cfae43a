#pragma once

#include <string_view>

#include "launcher/allocator.h"

namespace harrowmint {

// Starts `open <bundleRoot>` in a child process found along PATH and ends the
// launcher with exit(0) without waiting. Returns only when the child could
// not be created, after writing "Failed to spawn child process: {}\n".
void relaunchBundle(Allocator& allocator, std::string_view bundleRoot);

}  // namespace harrowmint
