#pragma once

#include <span>
#include <string_view>

#include "launcher/allocator.h"
#include "launcher/result.h"
#include "launcher/timestamp.h"

namespace harrowmint {

// What the Zstandard stage leaves with the run. They stay until the run
// ends and are released then by releasePayloadResources, in this order: the
// tar file closed, the window released, the payload closed.
struct PayloadResources {
  int payload = -1;           // open for reading; set by the workspace stage
  int tarFile = -1;           // the tar file's write handle
  std::span<char> window;     // the 128 MiB window buffer
};

void releasePayloadResources(Allocator& allocator, PayloadResources& resources);

// Decodes the payload (resources.payload, positioned at its first byte) into
// <workspace>/<payload file name less its last extension>. Writes
// "tarPath: {s}\n" before the tar file is created and, on success,
// "Time taken to decompress: {} ns\n" measured from t0. Returns the tar path.
// Errors: "OutOfMemory", "NameTooLong", the create and write tables,
// "DictionaryIdFlagUnsupported", "MalformedFrame", "MalformedBlock".
Result<std::string_view> decompressPayload(Allocator& allocator, PayloadResources& resources,
                                           std::string_view payloadPath,
                                           std::string_view workspacePath, Timestamp t0);

}  // namespace harrowmint
