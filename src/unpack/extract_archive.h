#pragma once

#include <string_view>

#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"

namespace harrowmint {

// What the extraction leaves with its caller: the workspace directory and
// the tar file, both open for reading. The run keeps them until the process
// ends; a tool that runs the stage lets them close.
struct ExtractionHandles {
  FileHandle workspace;
  FileHandle tarFile;
};

// Makes every entry of the tar file below the workspace, relative to an open
// handle of it, and reports the time it took at the end (report.untarred).
// A link that cannot be made is reported (report.symlinkNotMade) and
// extraction goes on with the next entry;
// the stage then fails after the timing, with the first such link's error.
// An entry whose name would lead outside the workspace (absolute, a ".."
// component, or through or onto an existing symbolic link, unless the entry
// is itself a link that replaces the last one) ends the stage with
// "BadPathName" before anything is made for it. The tar file lies at the top
// of the workspace; an entry named like it (without regard to ASCII case,
// "./" and trailing "/" aside), or a top-level file that is it, ends the
// stage with "PathAlreadyExists" before it is made; a status of the tar file,
// or of what a top-level entry would replace, that cannot be read (other than
// its not being there) ends the stage with that status's error. Other errors:
// opening the workspace or the tar file, the reader's, make path's, create
// file's and write's. Fills handles as they are opened.
Status extractArchive(std::string_view workspacePath, std::string_view tarPath, ExtractionHandles& handles,
                      RunReport& report);

}  // namespace harrowmint
