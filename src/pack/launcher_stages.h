#pragma once

#include <string>
#include <string_view>

#include "launcher/allocator.h"
#include "launcher/result.h"

namespace harrowmint::pack {

// A private temporary folder $TMPDIR/.harrowmint-pack.<purpose>-<n> (or in
// /tmp) and its removal with all its content. Errors: the create-a-directory
// table.
Result<std::string> makeTemporaryFolder(std::string_view purpose);
void removeTemporaryFolder(std::string_view path);

struct StageRun {
  std::string tarPath;     // empty when decompression failed
  std::string stageLines;  // what the stages wrote to standard error
};

// Runs the launcher's own decompressPayload on the payload file into
// <folder>/self-extraction, and then, with extract, its extractArchive
// there, exactly as a first start does. Their progress and warning lines do
// not reach the user's terminal: they are captured into run.stageLines for
// the caller to sift. Returns the stages' first error, with run filled as
// far as it got. Errors also: the open table for the payload and those of
// makePath for the workspace.
Status runUnpackStages(Allocator& allocator, std::string_view payloadPath, std::string_view folder, bool extract,
                       StageRun& run);

}  // namespace harrowmint::pack
