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
  bool force = false;    // replace an existing OUTPUT
  bool strict = false;   // refuse links that leave the bundle
  bool progress = false; // draw the bar on standard error
};

// The `launcher` executable in the folder of the running tool, canonical.
// Errors: those of platform::executablePath and realPath, "OutOfMemory".
Result<std::string> defaultLauncherPath(Allocator& allocator);

// Builds OUTPUT from SOURCE: Contents/MacOS/<CFBundleExecutable> the
// launcher, Contents/Info.plist SOURCE's, Contents/Resources/<name>.tar.zst
// the payload, and the icon CFBundleIconFile names. Everything is checked
// before anything is written; what is wrong goes into diagnostics, with the
// error "InvalidArgument". The bundle is built in a hidden sibling folder of
// OUTPUT and renamed into place only when complete; on failure that folder
// is removed again and OUTPUT is left as it was. Prints the identity and a
// summary on standard output. Errors of the file system by their tables;
// the message for the user is in diagnostics.
Status packBundle(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics);

// Makes a new folder parent/.<base>.<tag>-<n> (mode 0755) and returns its
// path. Errors: the create-a-directory table.
Result<std::string> makeHiddenSibling(std::string_view parent, std::string_view base, std::string_view tag);

// The file at from copied to a new file at to with the bits mode (less the
// umask). Errors: the open, read and write tables.
Status copyFile(std::string_view from, std::string_view to, mode_t mode);

}  // namespace harrowmint::pack
