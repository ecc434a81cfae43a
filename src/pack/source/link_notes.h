#pragma once

// What the links of a walked tree say about how it was copied: a copy that
// followed links (cp -rL, some archivers and file shares) turns each link
// into what it pointed to, and one that lost their targets leaves them
// dangling. Neither is refused, since an app may mean them, but both get a
// word before the app ships.

#include <string>
#include <string_view>
#include <vector>

#include "pack/report/problem.h"
#include "pack/source/source_walk.h"

namespace harrowmint::pack {

// Whether the link at linkPath (below the bundle) pointing to target names
// an entry of entries, following the tree's own links on the way (at most
// 40, as the kernel follows them) and judged lexically, as the installed
// app will have it. A target that leaves the bundle or is absolute is not
// judged here (linkStaysInside warns about it) and counts as resolved.
bool linkResolvesInTree(const std::vector<SourceEntry>& entries, std::string_view linkPath, std::string_view target);

// Into diagnostics, as warnings, their paths shown after shownRoot and "/":
// each framework (a folder named *.framework) whose Versions/Current is a
// folder rather than a link, which a copy that followed links leaves and
// which macOS takes for a broken framework; and the links that point at
// nothing in the tree, in one warning that names the first five and counts
// the rest.
void noteCopiedAndDanglingLinks(const std::vector<SourceEntry>& entries, std::string_view shownRoot,
                                Diagnostics& diagnostics);

}  // namespace harrowmint::pack
