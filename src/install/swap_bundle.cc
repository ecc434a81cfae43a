#include "install/swap_bundle.h"

#include "launcher/base/file_calls.h"
#include "launcher/base/filename_from_extension.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/platform.h"
#include "launcher/base/workspace_layout.h"

namespace harrowmint {

namespace {
// Every path the moves will use must reach the system whole; finding out
// that one does not after the first move would strand the bundle.
Status checkSwapPaths(std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) {
    PathBuffer buffer;
    if (auto fits = toPathBuffer(path, buffer); !fits) return fits;
  }
  return {};
}

// Where the file system can exchange two names, the bundle root holds a
// whole bundle at every moment, whatever fails or ends the process: first
// the old one, then the new one. The old bundle then goes on to the backup
// path; when it cannot, the exchange is made once more, back as it was.
// Elsewhere two renames leave the bundle root empty between them, and a
// failure of the second puts the old bundle back.
Status exchangeBundles(std::string_view bundleRoot, std::string_view newBundlePath, std::string_view backupPath) {
  Status exchanged = platform::exchangePaths(newBundlePath, bundleRoot);
  if (exchanged) {
    Status movedAside = renamePath(newBundlePath, backupPath);
    if (!movedAside) (void)platform::exchangePaths(newBundlePath, bundleRoot);
    return movedAside;
  }
  if (exchanged.error() != ErrorName::NotSupported) return exchanged;

  if (auto movedAside = renamePath(bundleRoot, backupPath); !movedAside) return movedAside;
  Status installed = renamePath(newBundlePath, bundleRoot);
  if (!installed) (void)renamePath(backupPath, bundleRoot);
  return installed;
}
}  // namespace

Status swapBundle(Allocator& allocator, std::string_view bundleRoot, std::string_view workspacePath,
                  std::string_view tarFileName, RunReport& report) {
  // Only a bundle is installed: an archive's top-level .app that is a file, a
  // link (to /usr/share, say), an empty folder or one whose Contents is a
  // link would be moved into the user's place and handed to open.
  auto bundleFileName = getFilenameFromExtension(allocator, workspacePath, ".app", tarFileName, EntryKinds::AppBundles);
  if (!bundleFileName) return bundleFileName.failure();
  report.bundleFound(*bundleFileName);

  // An archive whose first bundle is its own backup.app would have the
  // running bundle renamed onto it and straight back: nothing installed, a
  // success reported, and the old launcher relaunched to do it all again.
  // macOS volumes ignore case by default, so Backup.app is the same name.
  if (equalsIgnoringAsciiCase(*bundleFileName, kBackupName)) return Failure{ErrorName::PathAlreadyExists};

  auto newBundlePath = joinPaths(allocator, {workspacePath, *bundleFileName});
  if (!newBundlePath) return newBundlePath.failure();
  auto backupPath = backupPathIn(allocator, workspacePath);
  if (!backupPath) return backupPath.failure();
  if (auto fits = checkSwapPaths({*newBundlePath, *backupPath, bundleRoot}); !fits) return fits;

  return exchangeBundles(bundleRoot, *newBundlePath, *backupPath);
}

}  // namespace harrowmint
