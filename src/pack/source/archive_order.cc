/*
 * Sorts entries in place by a two-part key: the entry's kind first, then, for regular files alone,
 * the extension that groupingExtension cuts from the name.
 */
#include "pack/source/archive_order.h"

#include <algorithm>

#include "launcher/base/path_rules.h"

namespace harrowmint::pack {

std::string_view groupingExtension(std::string_view archiveName) {
  std::string_view name = lastComponent(archiveName);
  size_t dot = name.rfind('.');
  // A name ending in its dot, such as "notes.", gets past this test and still yields an empty
  // extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

void orderForCompression(std::vector<SourceEntry>& entries) {
  auto rank = [](const SourceEntry& entry) {
    switch (entry.kind) {
      case TarEntryKind::Directory:
        return 0;
      case TarEntryKind::RegularFile:
        return 1;
      case TarEntryKind::SymbolicLink:
        return 2;
    }
    return 2;
  };
  std::stable_sort(entries.begin(), entries.end(), [&rank](const SourceEntry& a, const SourceEntry& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    // Folders, like links, compare equal among themselves, so the stable sort leaves them in walk
    // order.
    if (a.kind != TarEntryKind::RegularFile) return false;
    return groupingExtension(a.archiveName) < groupingExtension(b.archiveName);
  });
}

}  // namespace harrowmint::pack
