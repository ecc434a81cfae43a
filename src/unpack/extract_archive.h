#pragma once

#include <string_view>

#include "launcher/result.h"

namespace harrowmint {

// Makes every entry of the tar file below the workspace, relative to an open
// handle of it, and writes "Time taken to untar: {} ns\n" at the end. A link
// that cannot be made gives a warning line and extraction goes on. An entry
// whose name would lead outside the workspace (absolute, a ".." component, or
// through an existing symbolic link) ends the stage with "BadPathName" before
// anything is made for it. Handles stay open for the rest of the run.
Status extractArchive(std::string_view workspacePath, std::string_view tarPath);

}  // namespace harrowmint
