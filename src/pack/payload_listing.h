#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/allocator.h"
#include "launcher/result.h"
#include "pack/diagnostics.h"
#include "unpack/tar_reader.h"

namespace harrowmint::pack {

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

// Every entry of the tar file at tarPath through TarReader, in archive
// order. The open error, if the file cannot be opened, is in outcome.
ArchiveListing readArchive(std::string_view tarPath);

// The payload of a bundle: the first ".zst" entry of its Contents/Resources,
// in listing order, as the launcher picks it. Errors: those of
// getFilenameFromExtension.
Result<std::string> bundlePayloadPath(Allocator& allocator, std::string_view bundle);

// Text lines "kind mode size name[ -> target]" or, with json, one JSON array.
std::string formatListing(const std::vector<ListedEntry>& entries, bool json);

// The list verb: decompresses the payload of a bundle, or the payload file
// given, with the launcher's stage into a temporary folder and prints its
// entries on standard output. Problems go into diagnostics.
Status listPayload(Allocator& allocator, std::string_view input, bool json, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
