#include "install/swap_bundle.h"

#include "launcher/path_rules.h"
#include "launcher/stage_log.h"
#include "launcher/system_calls.h"
#include "launcher/workspace.h"

namespace harrowmint {

Status swapBundle(Allocator& allocator, std::string_view bundleRoot, std::string_view workspacePath) {
  auto bundleFileName = getFilenameFromExtension(allocator, workspacePath, ".app");
  if (!bundleFileName) return bundleFileName.failure();
  stageLog("bundleFileName: {s}\n", {LogArg::text(*bundleFileName)});

  // An archive whose first bundle is its own backup.app would have the
  // running bundle renamed onto it and straight back: nothing installed, a
  // success reported, and the old launcher relaunched to do it all again.
  if (*bundleFileName == "backup.app") return Failure{ErrorName::PathAlreadyExists};

  auto newBundlePath = joinPaths(allocator, {workspacePath, *bundleFileName});
  if (!newBundlePath) return newBundlePath.failure();
  auto backupPath = joinPaths(allocator, {workspacePath, "backup.app"});
  if (!backupPath) return backupPath.failure();

  // Two plain renames: both directories stay whole at every moment, and the
  // running launcher keeps working from inside the moved bundle. A failure of
  // the second leaves the old bundle as backup.app, where a user can find it.
  if (auto movedAside = renamePath(bundleRoot, *backupPath); !movedAside) return movedAside;
  if (auto installed = renamePath(*newBundlePath, bundleRoot); !installed) return installed;
  return {};
}

}  // namespace harrowmint
