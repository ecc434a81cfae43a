#pragma once

// The launcher's own stages, run by the tool to read a payload back as a
// first start would.

#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint::pack {

struct StageRun {
  std::string tarPath;                // empty when decompression failed
  std::vector<std::string> warnings;  // the stages' warnings, without "Warning: "
};

// The workspace the stages below make in folder, named as a first start
// names its own: <folder>/self-extraction.
std::string unpackWorkspaceIn(std::string_view folder);

// Runs the launcher's own decompressPayload on the payload file into the
// tar file it names in unpackWorkspaceIn(folder), and then, with extract, its extractArchive
// there, exactly as a first start does. They report to the tool instead of
// writing the launcher's lines: their progress is dropped and their warnings
// are kept in run.warnings. The payload is opened without waiting, as the
// launcher opens it. Returns the stages' first error, with run filled as
// far as it got. Errors also: the open table for the payload and those of
// makePath for the workspace.
Status runUnpackStages(Allocator& allocator, std::string_view payloadPath, std::string_view folder, bool extract,
                       StageRun& run);

}  // namespace harrowmint::pack
