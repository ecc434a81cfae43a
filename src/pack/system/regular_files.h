#pragma once

// Files a bundle cannot ship where a file must be: a FIFO, a socket or a
// device in place of an Info.plist or a payload. Opening a FIFO for reading
// waits for a writer, so the tool looks before it reads, and reads without
// waiting.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// What a file that is neither regular, a folder nor a symbolic link is, in
// words: "a FIFO", "a socket", "a character device", "a block device", or
// "of a kind tar cannot hold"; nullopt for the three kinds a bundle holds.
std::optional<std::string_view> specialFileKind(mode_t mode);

// Why the entry at path, a final link followed as the launcher follows it,
// is no file to read: a refusal named NotSupported, "is a FIFO, not a file",
// and so on for every special kind, for the caller to say of what; nullopt
// for a regular file, a folder, or a path that cannot be examined (reading
// it then names the error).
std::optional<Problem> notARegularFile(std::string_view path);

// The whole of the regular file at path, a final link followed, opened
// without waiting, so that a FIFO put there in the meantime cannot hold the
// caller. Errors: the open table, "IsDir" for a folder, "NotSupported" for
// any other file that is not regular, the status and read tables,
// "OutOfMemory". With otherKind, a special file ("NotSupported") is also
// named there as notARegularFile names it: from the status of the file
// opened, or, where it cannot be opened (a socket), of what is at path,
// from which nothing is then read.
Result<std::string_view> readRegularFile(Allocator& allocator, std::string_view path,
                                         std::optional<Problem>* otherKind = nullptr);
// readRegularFile into a string of its own.
Result<std::string> readRegularFileBytes(std::string_view path, std::optional<Problem>* otherKind = nullptr);

// The same for relativePath below the folder open as root, opened with
// openBelow: no symbolic link followed in any component (a link is
// "SymLinkLoop" or "NotDir").
Result<std::string_view> readRegularFileBelow(Allocator& allocator, int root, std::string_view relativePath,
                                              std::optional<Problem>* otherKind = nullptr);

}  // namespace harrowmint::pack
