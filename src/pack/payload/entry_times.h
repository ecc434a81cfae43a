#pragma once

// The modification times in an archive's headers, which the launcher's reader
// does not read and the launcher never applies, for extract to restore.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"

namespace harrowmint::pack {

struct EntryTime {
  std::string name;                  // the full name, as the launcher's reader gives it
  std::optional<uint64_t> modified;  // seconds since 1970; none when the field holds no octal number
};

// Each entry's full name and time in the tar file at tarPath, in archive
// order, for the kinds the launcher makes (regular files, links and
// directories; extended headers are passed over as its reader passes over
// them), up to the end marker. A directory has no data area, whatever its
// size says. Errors: the open and read tables, "UnexpectedEndOfStream"
// when the file ends inside an entry, "InvalidCharacter" for a size that is
// not octal digits, "TarUnsupportedFileType" for any other kind.
Result<std::vector<EntryTime>> readEntryTimes(std::string_view tarPath);
// The same for the tar file name in the open directory dir.
Result<std::vector<EntryTime>> readEntryTimes(int dir, std::string_view name);

}  // namespace harrowmint::pack
