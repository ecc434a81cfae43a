#pragma once

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint {

// The launcher's one straight run: banner, bundle identity, workspace,
// decompression, extraction, swap, relaunch. The first failing stage ends it
// with its error. A run that starts the relaunch child never returns (the
// process ends with status 0); it returns success only when the child could
// not be created.
Status runLauncher(Allocator& allocator, char* const* environment);

}  // namespace harrowmint
