#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// Whether anything, a dangling link included, is at path.
bool pathExists(std::string_view path);

// The canonical form of a path that may not exist yet: its parent resolved,
// its last component as given; nullopt when the parent cannot be resolved.
std::optional<std::string> canonicalTarget(std::string_view path);

// The file at from copied to the file at to, which is created with the bits
// mode (less the umask) or else truncated first; from is opened without
// waiting, so a FIFO there gives what it holds and no hang. A signal noted
// (interruption.h) stops the copy between two pieces of 64 KiB with
// "OperationAborted". Errors also: the open, read and write tables.
Status copyFile(std::string_view from, std::string_view to, mode_t mode);

// The rest of the open file input copied likewise to the file at to.
Status copyOpenFile(int input, std::string_view to, mode_t mode);

// text written to the file at to, created or truncated likewise. Errors:
// the open and write tables.
Status writeWholeFile(std::string_view to, std::string_view text, mode_t mode);

}  // namespace harrowmint::pack
