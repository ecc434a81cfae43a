#pragma once

#include <optional>
#include <string_view>

#include "launcher/allocator.h"
#include "launcher/bundle_location.h"
#include "launcher/result.h"

namespace harrowmint {

struct Workspace {
  std::string_view payloadPath;
  int payload = -1;              // open for reading, kept for the decompression
  std::string_view workspacePath;
};

// The value of the first environment entry named exactly HOME. An entry
// "HOME" without "=" does not count.
std::optional<std::string_view> lookupHome(char* const* environment);

// A copy of the name of the first entry of directory, in listing order, whose
// extension (from its last ".", which must not be the first byte) equals
// extension exactly. The kind of the entry is not looked at. Errors: the open
// table, "Unexpected" for a listing failure, "OutOfMemory", "FileNotFound"
// when nothing matches.
Result<std::string_view> getFilenameFromExtension(Allocator& allocator, std::string_view directory,
                                                  std::string_view extension);

// Finds and opens the payload (writing "compressedBundleFileName: {s}\n"),
// then removes an earlier workspace and creates it anew, empty, with its
// missing parents. Errors: "AppDataDirUnavailable", those of
// getFilenameFromExtension, the open table, those of removeTree and makePath.
Result<Workspace> prepareWorkspace(Allocator& allocator, const BundleIdentity& identity,
                                   char* const* environment);

}  // namespace harrowmint
