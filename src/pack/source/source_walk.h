#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"
#include "pack/payload/tar_writer.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

struct SourceEntry {
  TarEntryKind kind;
  std::string archiveName;   // "<bundle>.app/..." as it goes into the archive; directories end in "/"
  std::string relativePath;  // below the source folder, "" for the folder itself
  uint32_t mode = 0;         // permission bits
  uint64_t size = 0;         // regular files: bytes; links: target length
  std::string linkTarget;
  // The file the walk saw, which the packing must find again.
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t modified = 0;  // modification time, whole seconds since 1970 (earlier ones as 0)
};

struct SourceTree {
  std::vector<SourceEntry> entries;  // walk order (planPack puts them in archive order)
  uint64_t archiveBytes = 0;         // the whole tar, end marker included
  uint64_t fileBytes = 0;            // regular-file data only
  std::vector<std::string> notes;    // what is left out as it should be (AttributeSummary::notes), to print
};

struct WalkOptions {
  std::string shownRoot;  // put before the paths in messages, e.g. the source folder as given
  std::string
      rootPath;  // the folder's path, for the calls that take no handle; empty: extended attributes not looked at
};

// Walks the folder open as root (the bundle bundleName, e.g. "Sample.app")
// without following any symbolic link inside it, in any component, in
// walk order (each folder opened from root with openBelow and examined
// through its own handle, each entry's device and inode kept): the
// bundle's own entry first, directories before their contents, the entries
// of each directory sorted by name, byte for byte. Entries the launcher
// cannot take back as they were are refused into diagnostics, naming their
// path below the folder: AppleDouble "._*" files, devices, FIFOs and
// sockets, names that do not fit a ustar header, link targets of 1024 bytes
// or more, files over the header's size limit, names in one folder that
// a volume that ignores case and Unicode form takes for one (caseCollisionsInPaths:
// one would be lost on the default macOS volume),
// and what cannot be read. A link whose target is absolute or climbs out of
// the bundle is a warning, or a refusal under --strict (Diagnostics::strictly). Nothing the
// archive cannot carry goes without a word: each group of hard links to one
// file is a warning (each becomes a copy of its own); the extended
// attributes (read through options.rootPath) are summed up in one warning
// per attribute name, the system's own passed over, and those that change
// what the app is (code signature, resource fork, Finder information) are
// refusals under --strict (Diagnostics::strictly) (AttributeSummary); a file in a
// Contents/MacOS folder that is not Mach-O, whose code signature is kept in
// extended attributes whatever this machine shows of them, is a warning
// that the signature will break, or under --strict (Diagnostics::strictly) a refusal. Modes
// that will not arrive as they are give one warning per kind, naming the
// first five entries and counting the rest: setuid, setgid or sticky bits
// (entries keep only mode & 0777), a folder whose mode is not 0755 (the
// launcher makes every folder 0755), and group or other write permission on
// a file (a first start creates files under the user's umask). Errors: only
// those of listing root itself (the open and status tables, "Unexpected").
Result<SourceTree> walkSource(int root, std::string_view bundleName, const WalkOptions& options,
                              Diagnostics& diagnostics);

// Whether a link at linkPath (below the bundle; empty and "." components
// count for nothing, as for the launcher) pointing to target stays inside
// the bundle, judged lexically: not absolute, and no ".." that climbs above
// the bundle's own folder.
bool linkStaysInside(std::string_view linkPath, std::string_view target);

// Whether an absolute link's target names something below /System/ or
// /Library/ (with no "." or ".." piece): where macOS lets a signed app's
// links point, so no link pack or verify warns about.
bool linkIntoTheSystem(std::string_view target);

}  // namespace harrowmint::pack
