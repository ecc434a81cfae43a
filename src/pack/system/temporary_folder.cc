/*
 * Makes and clears the tool's temporary folders. Making and clean-up take the parent from the same
 * function, so a later run with the same TMPDIR looks where the earlier one worked.
 */
#include "pack/system/temporary_folder.h"

#include <string>

#include "launcher/base/environment.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

namespace {
std::string temporaryParent(char* const* environment) {
  std::string_view tmp = environmentValue(environment, "TMPDIR").value_or("");
  return std::string(withoutTrailingSlashes(tmp.empty() ? "/tmp" : tmp));
}
}  // namespace

Result<HiddenSibling> makeTemporaryFolder(char* const* environment, std::string_view purpose) {
  return makeHiddenSibling(temporaryParent(environment), "harrowmint-pack", purpose);
}

void removeAbandonedTemporaryFolders(char* const* environment) {
  std::string parent = temporaryParent(environment);
  for (const char* purpose : {"verify", "list"}) {
    auto names = abandonedSiblings(parent, "harrowmint-pack", purpose);
    // Clean-up is a courtesy: a parent that cannot be listed skips this purpose and fails nothing.
    if (!names) continue;
    // names holds the locks until this purpose is done, so each folder stays locked while its tree
    // is removed.
    for (const AbandonedSibling& abandoned : *names) removeTemporaryFolder(parent + "/" + abandoned.name);
  }
}

// Bounded once a signal has come; the rest is left to the next run.
bool removeTemporaryFolder(std::string_view path) { return static_cast<bool>(removeTreeAt(path, removalTimeIsUp)); }

}  // namespace harrowmint::pack
