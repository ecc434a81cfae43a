#pragma once

// A bundle's files as its signature check reads them: by path, without
// following the last link, and never failing loudly, since what cannot be
// read is a problem of its path for the caller to name.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/file_handle.h"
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

// Whether a regular file is at path (no link followed), learned without
// reading it.
bool plainFileExists(const std::string& path);

// The names in folder, sorted, so that problems come in a fixed order.
// Errors: those of namesInFolder.
Result<std::vector<std::string>> sortedNamesIn(const std::string& folder);

// A regular file opened once, its status taken from the open file, and its
// first bytes read.
struct OpenedFile {
  FileHandle file;
  uint64_t size = 0;
  std::string bytes;  // the head; the whole file after readRest
};

// The regular file at path (no link followed, opened without waiting),
// with up to headBytes read. Errors: the open, status and read tables,
// "NotSupported" for a file that is not regular.
Result<OpenedFile> openPlainFile(const std::string& path, size_t headBytes);

// The rest of opened read on into its bytes, which then hold the whole
// file. Errors: the read table, "OutOfMemory".
Status readRest(OpenedFile& opened);

// The digests of kinds, in their order, of the whole of opened: its bytes
// so far, then the rest read in pieces, so that a large file is never held
// in memory. Errors: the read table.
Result<std::vector<std::string>> digestsOf(OpenedFile& opened, std::span<const DigestKind> kinds);

// The digest of the regular file at path, read in pieces, opened without
// waiting. Errors: the open, status and read tables, "NotSupported" for a
// file that is not regular.
Result<std::string> fileDigest(const std::string& path, DigestKind kind);

}  // namespace harrowmint::pack
