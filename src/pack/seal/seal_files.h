#pragma once

// A bundle's files as its signature check reads them: by path, without
// following the last link, and never failing loudly, since what cannot be
// read is a problem of its path for the caller to name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"
#include "pack/macho/digest.h"

namespace harrowmint::pack {

// folder/name, or name alone when folder is empty (the seal's root).
std::string pathBelow(std::string_view folder, std::string_view name);

// Whether path is a folder, links followed.
bool isFolder(const std::string& path);

// The bytes of the regular file at path (no link followed); nullopt when it
// is none or cannot be read.
std::optional<std::string> plainFileBytes(const std::string& path);

// The names in folder, sorted, so that problems come in a fixed order.
// Errors: those of namesInFolder.
Result<std::vector<std::string>> sortedNamesIn(const std::string& folder);

// The digest of the regular file at path, read in pieces, opened without
// waiting. Errors: the open, status and read tables, "NotSupported" for a
// file that is not regular.
Result<std::string> fileDigest(const std::string& path, DigestKind kind);

}  // namespace harrowmint::pack
