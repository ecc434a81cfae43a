#pragma once

// The private temporary folders of list and verify runs.

#include <string_view>

#include "launcher/base/result.h"
#include "pack/system/hidden_sibling.h"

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

}  // namespace harrowmint::pack
