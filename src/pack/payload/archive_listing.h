#pragma once

// The archive as the launcher's reader gives it, entry by entry.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"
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

}  // namespace harrowmint::pack
