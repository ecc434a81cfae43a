#pragma once

#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"

namespace harrowmint {

// Installs the first ".app" entry of the workspace that is a bundle (a
// directory, not a link to one, whose Contents is a directory holding a
// regular Info.plist; never the tar file, whose name is tarFileName) at the
// bundle root and moves the running bundle
// to <workspace>/backup.app, reporting the bundle found (report.bundleFound). All or nothing:
// when it fails, the running bundle is at the bundle root again. With an
// atomic exchange the bundle root is never empty; without one (two renames)
// it is empty only between them. Errors: those of getFilenameFromExtension,
// "PathAlreadyExists" for a bundle named backup.app in any case,
// "OutOfMemory", "NameTooLong" or "BadPathName" for a path the moves could
// not hand over (checked before anything moves), and the rename table.
Status swapBundle(Allocator& allocator, std::string_view bundleRoot, std::string_view workspacePath,
                  std::string_view tarFileName, RunReport& report);

}  // namespace harrowmint
