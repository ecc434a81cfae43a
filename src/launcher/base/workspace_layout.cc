/*
 * Builds the paths and file names of the launcher's workspace from the pieces its callers pass in.
 * These are computations on text alone: nothing here touches the disk or checks that a path
 * exists. Paths are built in the caller's allocator, whose failure is passed on.
 */
#include "launcher/base/workspace_layout.h"

#include <cstring>

#include "launcher/base/path_rules.h"

namespace harrowmint {

Result<std::string_view> dataDirectoryBelowHome(Allocator& allocator, std::string_view identifier,
                                                std::string_view name) {
  auto identifierAndName = joinPaths(allocator, {identifier, name});
  if (!identifierAndName) return identifierAndName.failure();
  // No leading slash: the result is relative until the caller joins it with the home folder.
  return joinPaths(allocator, {"Library", "Application Support", *identifierAndName});
}

Result<std::string_view> workspacePathIn(Allocator& allocator, std::string_view dataDirectory) {
  return joinPaths(allocator, {dataDirectory, kWorkspaceName});
}

Result<std::string_view> backupPathIn(Allocator& allocator, std::string_view workspace) {
  return joinPaths(allocator, {workspace, kBackupName});
}

std::string_view tarNameFor(std::string_view payloadPath) {
  std::string_view name = lastComponent(payloadPath);
  // Only the last component is searched, so a dot in a folder's name cuts nothing; a name without
  // a dot stays whole.
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  return name;
}

Result<std::string_view> tarPathIn(Allocator& allocator, std::string_view workspace, std::string_view payloadPath) {
  std::string_view name = tarNameFor(payloadPath);
  // Exact size, with no room for a terminating NUL: "/w" and "App.tar" take 2 + 1 + 7 = 10 bytes.
  auto bytes = allocator.allocate(workspace.size() + 1 + name.size());
  if (!bytes) return bytes.failure();
  char* out = bytes->data();
  std::memcpy(out, workspace.data(), workspace.size());
  out[workspace.size()] = '/';
  std::memcpy(out + workspace.size() + 1, name.data(), name.size());
  return std::string_view(out, bytes->size());
}

std::string payloadNameFor(std::string_view bundleName) {
  constexpr std::string_view kBundleExtension = ".app";
  // The ending is cut by length and not compared, so the caller must make sure it is there:
  // "Example.app" keeps 11 - 4 = 7 characters.
  std::string_view stem = bundleName.substr(0, bundleName.size() - kBundleExtension.size());
  return std::string(stem) + ".tar" + std::string(kPayloadExtension);
}

}  // namespace harrowmint
