#pragma once

// The order of a pack's entries in its archive, chosen for the compressor:
// files of one kind side by side give libzstd's matches a short way back.

#include <string_view>
#include <vector>

#include "pack/source/source_walk.h"

namespace harrowmint::pack {

// A file name's extension for grouping: the bytes after the last "." of its
// last component, empty when it has none or only a leading one (".profile").
std::string_view groupingExtension(std::string_view archiveName);

// Puts entries (in walk order: the bundle first, every folder before what it
// holds) into archive order: every folder first, in walk order, so that each
// still comes after its parent; then the regular files grouped by
// groupingExtension, the groups in byte order of the extension and each in
// walk order; then the symbolic links, in walk order. Stable, and a function
// of the names alone.
void orderForCompression(std::vector<SourceEntry>& entries);

}  // namespace harrowmint::pack
