#pragma once

#include <string_view>

#include "launcher/base/result.h"
#include "unpack/unpack_report.h"

namespace harrowmint {

// Makes every entry of the tar file below the workspace, relative to an open
// handle of it, and reports the time it took at the end (by default the line
// "Time taken to untar: {} ns\n"). A link that cannot be made is reported
// (by default a warning line) and extraction goes on. An entry
// whose name would lead outside the workspace (absolute, a ".." component, or
// through or onto an existing symbolic link, unless the entry is itself a
// link that replaces the last one) ends the stage with "BadPathName" before
// anything is made for it. Other errors: opening the workspace or the tar
// file, the reader's, make path's, create file's and write's. Handles stay
// open for the rest of the run.
Status extractArchive(std::string_view workspacePath, std::string_view tarPath,
                      UnpackReport& report = launcherLines());

}  // namespace harrowmint
