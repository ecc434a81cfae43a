#pragma once

#include <string>
#include <string_view>

#include "launcher/allocator.h"
#include "launcher/result.h"
#include "pack/diagnostics.h"

namespace harrowmint::pack {

struct PackOptions {
  std::string source;    // SOURCE.app
  std::string output;    // OUTPUT.app
  std::string launcher;  // empty: the launcher built beside this tool
  int level = 19;
  int threads = 0;       // 0: one worker per processor
  bool longMatching = true;  // libzstd's long-distance matching over the 2^27 window
  bool force = false;    // replace an existing OUTPUT that is an app bundle
  bool strict = false;   // refuse links that leave the bundle
  bool progress = false; // draw the bar on standard error
};

// The launcher the tool ships by default, canonical: the file `launcher` in
// the folder of the running tool (a build tree), else
// ../libexec/harrowmint/launcher from the folder of the tool's canonical
// path (an installed tree). Errors: those of platform::executablePath and
// realPath for the tool itself, "FileNotFound" when neither file is there,
// "OutOfMemory".
Result<std::string> defaultLauncherPath(Allocator& allocator);

// Builds OUTPUT from SOURCE: Contents/MacOS/<CFBundleExecutable> the
// launcher, Contents/Info.plist SOURCE's, Contents/Resources/<name>.tar.zst
// the payload, and the icon CFBundleIconFile names. Everything is checked
// before anything is written; what is wrong goes into diagnostics, with the
// error "InvalidArgument". OUTPUT must be named *.app, must not be "." or
// "..", the current folder or SOURCE, nor lie inside SOURCE or hold it; an
// existing OUTPUT must be an app bundle (a folder, no link, with
// Contents/Info.plist) and is replaced only with force.
//
// Working folders that earlier packs of OUTPUT left when they were killed
// are removed first. The bundle is then built in a hidden sibling folder
// .<name>.partial-<pid>-<n> and put in place only when complete: renamed
// there, or exchanged with the existing bundle in one atomic step (plain
// renames where the file system cannot exchange), whose old content is then
// removed. On failure, or on an interruption (see interruption.h; error
// "OperationAborted"), that folder is removed and OUTPUT is left as it was.
// Prints the identity and a summary on standard output. Errors of the file
// system by their tables; the message for the user is in diagnostics.
Status packBundle(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics);

// The file at from copied to a new file at to with the bits mode (less the
// umask). Errors: the open, read and write tables.
Status copyFile(std::string_view from, std::string_view to, mode_t mode);

}  // namespace harrowmint::pack
