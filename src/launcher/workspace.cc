#include "launcher/workspace.h"

#include <sys/stat.h>

#include <optional>

#include "launcher/base/environment.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/filename_from_extension.h"
#include "launcher/base/make_path.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"
#include "launcher/base/workspace_layout.h"

namespace harrowmint {

namespace {
// Only an existing directory (or a link to one) counts as an earlier
// workspace; anything else is left for the creation to report. Only whether
// it opens matters, so the handle is closed again at once.
bool isOpenableDirectory(std::string_view path) {
  auto opened = openDirectoryAt(kCurrentDirectory, path, /*followLast=*/true);
  if (!opened) return false;
  FileHandle directory(std::move(*opened));
  return true;
}

// Two runs of one bundle must not share a workspace: the second would
// truncate the tar file the first is still reading and let it install part
// of an app. The data directory is the one thing every run of this identity
// has in common before the workspace is touched, and locking it needs no
// file of its own. Only its owner's write and search permission are needed
// to make the workspace in it; a folder that may not be listed (mode 0300)
// cannot be opened for the lock, and the start then goes on unguarded, as on
// a volume without locks, with no handle.
Result<FileHandle> lockDataDirectory(std::string_view dataDirectory) {
  if (auto made = makePath(kCurrentDirectory, dataDirectory); !made) return made.failure();
  auto opened = openDirectoryAt(kCurrentDirectory, dataDirectory, /*followLast=*/true);
  if (!opened) {
    if (opened.error() == ErrorName::AccessDenied) return FileHandle();
    return opened.failure();
  }
  FileHandle handle(std::move(*opened));
  auto locked = lockExclusiveWithoutWaiting(handle.get());
  // Where the volume keeps no locks, runs go on unguarded rather than never
  // starting at all.
  if (!locked && locked.error() != ErrorName::FileLocksNotSupported) return locked.failure();
  return handle;
}

// The kept backup.app lies inside the workspace; started from there, the
// removal below would delete the very bundle that is running. The workspace
// entry is removed as itself, never through a link, so only a real folder
// there can hold the bundle: it does when the bundle root, or a folder above
// it, is that folder. Folders are compared by device and inode, which folds
// names as the volume does and needs no path longer than the bundle root,
// whatever links the home path takes.
Status refuseBundleInsideWorkspace(int directory, std::string_view workspaceName, std::string_view bundleRoot) {
  // Only a workspace that is not there holds nothing; a look that fails
  // otherwise says nothing, and the removal must not go ahead on it.
  auto workspace = pathStatusAt(directory, workspaceName, /*followLast=*/false);
  if (!workspace) {
    if (workspace.error() == ErrorName::FileNotFound) return {};
    return workspace.failure();
  }
  if (!S_ISDIR(workspace->st_mode)) return {};
  for (std::optional<std::string_view> folder = bundleRoot; folder; folder = parentPath(*folder)) {
    auto status = pathStatusAt(kCurrentDirectory, *folder, /*followLast=*/true);
    if (!status) return status.failure();
    if (status->st_dev == workspace->st_dev && status->st_ino == workspace->st_ino) {
      return Failure{ErrorName::CannotDeleteRootDirectory};
    }
    if (*folder == "/") break;
  }
  return {};
}
}  // namespace

Status prepareWorkspace(Allocator& allocator, const BundleIdentity& identity, char* const* environment,
                        Workspace& workspace, RunReport& report) {
  // The identity names folders below Application Support; a ".." in it would
  // put the workspace, and what the next run removes, anywhere else.
  if (hasParentComponent(identity.identifier) || hasParentComponent(identity.name)) {
    return Failure{ErrorName::BadPathName};
  }
  auto belowHome = dataDirectoryBelowHome(allocator, identity.identifier, identity.name);
  if (!belowHome) return belowHome.failure();
  auto home = environmentValue(environment, "HOME");
  if (!home) return Failure{ErrorName::AppDataDirUnavailable};
  auto dataDirectory = joinPaths(allocator, {*home, *belowHome});
  if (!dataDirectory) return dataDirectory.failure();

  auto resources = resolvePath(allocator, identity.executableDirectory, "../Resources/");
  if (!resources) return resources.failure();
  auto payloadName = getFilenameFromExtension(allocator, *resources, kPayloadExtension);
  if (!payloadName) return payloadName.failure();
  report.payloadFound(*payloadName);

  auto payloadPath = joinPaths(allocator, {*resources, *payloadName});
  if (!payloadPath) return payloadPath.failure();
  workspace.payloadPath = *payloadPath;
  auto payload = openForReadingWithoutWaitingToOpen(kCurrentDirectory, workspace.payloadPath);
  if (!payload) return payload.failure();
  workspace.payload = std::move(*payload);

  auto workspacePath = workspacePathIn(allocator, *dataDirectory);
  if (!workspacePath) return workspacePath.failure();
  workspace.workspacePath = *workspacePath;

  // A path of this stage that cannot reach the system must fail the run
  // before it makes anything: the data directory, its parents and a missing
  // home folder would otherwise stay behind a run that could never succeed.
  // The tar file's path is the decompression's to check, after its line.
  for (std::string_view path : {*dataDirectory, workspace.workspacePath}) {
    PathBuffer buffer;
    if (auto fits = toPathBuffer(path, buffer); !fits) return fits.failure();
  }

  auto lock = lockDataDirectory(*dataDirectory);
  if (!lock) return lock.failure();
  workspace.dataDirectoryLock = std::move(*lock);
  // Located before the lock was taken, the bundle root may have been
  // installed over by a start that held it meanwhile.
  if (auto same = confirmStartedBundle(allocator, identity); !same) return same.failure();
  // Below the data directory's handle where there is one; an unguarded start
  // names the workspace by its path.
  const bool haveHandle = workspace.dataDirectoryLock.get() >= 0;
  if (auto inside =
          refuseBundleInsideWorkspace(haveHandle ? workspace.dataDirectoryLock.get() : kCurrentDirectory,
                                      haveHandle ? kWorkspaceName : workspace.workspacePath, identity.bundleRoot);
      !inside) {
    return inside.failure();
  }

  // An earlier run's workspace is removed as the entry itself, never through
  // a link: a workspace that is a link goes as a link.
  if (isOpenableDirectory(workspace.workspacePath)) {
    if (auto removed = removeTreeAt(workspace.workspacePath); !removed) return removed.failure();
  }
  if (auto made = makePath(kCurrentDirectory, workspace.workspacePath); !made) return made;
  auto tarPath = tarPathIn(allocator, workspace.workspacePath, workspace.payloadPath);
  if (!tarPath) return tarPath.failure();
  workspace.tarPath = *tarPath;
  return {};
}

}  // namespace harrowmint
