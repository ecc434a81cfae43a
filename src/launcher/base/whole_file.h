#pragma once

#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint {

// The whole content of the file at path, read until a read returns 0 bytes.
// The open does not wait (openForReadingWithoutWaitingToOpen): a FIFO
// without a writer reads as empty; one with a writer is read until the
// writer closes it. Errors: the open table, "AccessDenied"
// / "SystemResources" / "Unexpected" for its status, the read table,
// "OutOfMemory".
Result<std::string_view> readWholeFile(Allocator& allocator, std::string_view path);

}  // namespace harrowmint
