#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "launcher/base/workspace_layout.h"
#include "pack/system/hidden_sibling.h"
#include "unpack/tar_reader.h"

namespace harrowmint::pack {

// A private temporary folder $TMPDIR/.harrowmint-pack.<purpose>-<pid>-<n>
// (or in /tmp when environment has no TMPDIR or an empty one), locked by
// this run until it ends (makeHiddenSibling), and its removal with all its
// content, which stops half a second after a signal (removalTimeIsUp) and
// leaves the rest to the next run. Errors: those of makeHiddenSibling.
Result<HiddenSibling> makeTemporaryFolder(char* const* environment, std::string_view purpose);
// Returns whether nothing of the folder is left.
bool removeTemporaryFolder(std::string_view path);
// Removes the temporary folders of list and verify runs that ended without
// removing them (killed outright, or stopped by a signal before the removal
// was done): those that no run holds locked. Quietly: they are the tool's
// own, and nothing in them is of use.
void removeAbandonedTemporaryFolders(char* const* environment);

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

// One entry as the launcher's reader returns it.
struct ListedEntry {
  TarEntryKind kind;
  uint32_t mode = 0;  // regular files only, as the reader gives it
  uint64_t size = 0;
  std::string name;
  std::string target;  // symbolic links of size above 0
};

struct ArchiveListing {
  std::vector<ListedEntry> entries;  // as far as the reader got
  Status outcome;                    // the reader's first error, if any
};

// Every entry the reader gives, in archive order, each handed to keepGoing
// as it comes, until keepGoing returns false (the listing stops after that
// entry) or the reader stops: at the end, or at its first error, which is
// the listing's outcome. A file's data is left to the reader, which passes
// over it; only a link's target is read, and a link whose target cannot be
// read is still an entry, before the error.
ArchiveListing listEntries(TarReader& reader, const std::function<bool(const ListedEntry&)>& keepGoing);

// Every entry of the tar file at tarPath, by listEntries. The open error, if
// the file cannot be opened, is in outcome.
ArchiveListing readArchive(std::string_view tarPath);
// The same for the tar file name in the open directory dir.
ArchiveListing readArchive(int dir, std::string_view name);

// The payload of a bundle: the first ".zst" entry of its Contents/Resources,
// in listing order, as the launcher picks it. Errors: those of
// getFilenameFromExtension.
Result<std::string> bundlePayloadPath(Allocator& allocator, std::string_view bundle);

// The names of every entry of the bundle's Contents/Resources that the
// launcher could take for its payload, in listing order. Errors: the open
// table, "Unexpected" for a listing failure.
Result<std::vector<std::string>> bundlePayloadNames(std::string_view bundle);

}  // namespace harrowmint::pack
