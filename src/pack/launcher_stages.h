#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint::pack {

// A private temporary folder $TMPDIR/.harrowmint-pack.<purpose>-<n> (or in
// /tmp when environment has no TMPDIR or an empty one) and its removal with
// all its content. Errors: the create-a-directory table.
Result<std::string> makeTemporaryFolder(char* const* environment, std::string_view purpose);
void removeTemporaryFolder(std::string_view path);
// Removes the temporary folders of list and verify runs whose process no
// longer exists (killed outright), quietly: they are the tool's own, and
// nothing in them is of use. Call it before making a folder of this run's.
void removeAbandonedTemporaryFolders(char* const* environment);

struct StageRun {
  std::string tarPath;                // empty when decompression failed
  std::vector<std::string> warnings;  // the stages' warnings, without "Warning: "
};

// Runs the launcher's own decompressPayload on the payload file into
// <folder>/self-extraction, and then, with extract, its extractArchive
// there, exactly as a first start does. They report to the tool instead of
// writing the launcher's lines: their progress is dropped and their warnings
// are kept in run.warnings. The payload is opened without waiting, as the
// launcher opens it. Returns the stages' first error, with run filled as
// far as it got. Errors also: the open table for the payload and those of
// makePath for the workspace.
Status runUnpackStages(Allocator& allocator, std::string_view payloadPath, std::string_view folder, bool extract,
                       StageRun& run);

}  // namespace harrowmint::pack
