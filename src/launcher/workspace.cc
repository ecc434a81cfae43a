#include "launcher/workspace.h"

#include "launcher/base/environment.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/filename_from_extension.h"
#include "launcher/base/make_path.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"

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
// file of its own.
Result<FileHandle> lockDataDirectory(std::string_view dataDirectory) {
  if (auto made = makePath(kCurrentDirectory, dataDirectory); !made) return made.failure();
  auto opened = openDirectoryAt(kCurrentDirectory, dataDirectory, /*followLast=*/true);
  if (!opened) return opened.failure();
  FileHandle handle(std::move(*opened));
  auto locked = lockExclusiveWithoutWaiting(handle.get());
  // Where the volume keeps no locks, runs go on unguarded as they always did
  // rather than never starting at all.
  if (!locked && locked.error() != ErrorName::FileLocksNotSupported) return locked.failure();
  return handle;
}

// The kept backup.app lies inside the workspace; started from there, the
// removal below would delete the very bundle that is running. The workspace
// entry is removed without following it, so its place is the canonical data
// directory joined with its name; the bundle root is canonical already.
Status refuseBundleInsideWorkspace(std::string_view bundleRoot, std::string_view dataDirectory,
                                   std::string_view workspaceName) {
  PathBuffer canonical;
  auto resolved = realPath(dataDirectory, canonical);
  if (!resolved) return resolved.failure();
  std::string_view rest = bundleRoot;
  if (!isWithinDirectoryIgnoringCase(rest, *resolved)) return {};
  rest.remove_prefix(resolved->size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (isWithinDirectoryIgnoringCase(rest, workspaceName)) return Failure{ErrorName::CannotDeleteRootDirectory};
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
  auto identifierAndName = joinPaths(allocator, {identity.identifier, identity.name});
  if (!identifierAndName) return identifierAndName.failure();
  auto home = environmentValue(environment, "HOME");
  if (!home) return Failure{ErrorName::AppDataDirUnavailable};
  auto dataDirectory = joinPaths(allocator, {*home, "Library", "Application Support", *identifierAndName});
  if (!dataDirectory) return dataDirectory.failure();

  auto resources = resolvePath(allocator, identity.executableDirectory, "../Resources/");
  if (!resources) return resources.failure();
  auto payloadName = getFilenameFromExtension(allocator, *resources, ".zst");
  if (!payloadName) return payloadName.failure();
  report.payloadFound(*payloadName);

  auto payloadPath = joinPaths(allocator, {*resources, *payloadName});
  if (!payloadPath) return payloadPath.failure();
  workspace.payloadPath = *payloadPath;
  auto payload = openForReadingWithoutWaiting(kCurrentDirectory, workspace.payloadPath);
  if (!payload) return payload.failure();
  workspace.payload = std::move(*payload);

  constexpr std::string_view kWorkspaceName = "self-extraction";
  auto workspacePath = joinPaths(allocator, {*dataDirectory, kWorkspaceName});
  if (!workspacePath) return workspacePath.failure();
  workspace.workspacePath = *workspacePath;

  // A path that cannot reach the system must fail the run before it makes
  // anything: the data directory, its parents and a missing home folder
  // would otherwise stay behind a run that could never succeed, and an
  // earlier workspace would be removed for a tar file that cannot be made.
  auto tarPath = tarPathIn(allocator, workspace.workspacePath, workspace.payloadPath);
  if (!tarPath) return tarPath.failure();
  for (std::string_view path : {*dataDirectory, workspace.workspacePath, *tarPath}) {
    PathBuffer buffer;
    if (auto fits = toPathBuffer(path, buffer); !fits) return fits.failure();
  }

  auto lock = lockDataDirectory(*dataDirectory);
  if (!lock) return lock.failure();
  workspace.dataDirectoryLock = std::move(*lock);
  if (auto inside = refuseBundleInsideWorkspace(identity.bundleRoot, *dataDirectory, kWorkspaceName); !inside) {
    return inside.failure();
  }

  // An earlier run's workspace is removed as the entry itself, never through
  // a link: a workspace that is a link goes as a link.
  if (isOpenableDirectory(workspace.workspacePath)) {
    if (auto removed = removeTreeAt(workspace.workspacePath); !removed) return removed.failure();
  }
  return makePath(kCurrentDirectory, workspace.workspacePath);
}

}  // namespace harrowmint
