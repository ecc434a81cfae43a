#pragma once

// What a first start makes on disk, and what a bundle ships for it, named
// once for the launcher that makes it and for the tool that packs and
// verifies bundles against it:
//
//   <home>/Library/Application Support/<identifier>/<name>
//       the application data directory, made with its parents and locked
//       for the run;
//     self-extraction/          the workspace, removed and made anew by every run
//       <payload name less its last extension>   the tar file (tarNameFor)
//       <the unpacked bundle>   until the swap moves it to the bundle root
//       backup.app              the bundle it replaced
//
// A bundle named <stem>.app ships its payload as
// Contents/Resources/<stem>.tar.zst (payloadNameFor); the launcher takes the
// first ".zst" entry there, whatever its name.

#include <string>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint {

inline constexpr std::string_view kWorkspaceName = "self-extraction";
// The running bundle's name once the swap has moved it into the workspace;
// a volume that ignores case takes any spelling of it for the same name.
inline constexpr std::string_view kBackupName = "backup.app";
// How the launcher knows the payload among the bundle's resources.
inline constexpr std::string_view kPayloadExtension = ".zst";

// The application data directory below the home folder: "Library",
// "Application Support", identifier and name, joined by the path rules (an
// empty identifier or name is skipped). Joined with the home folder, it is
// the directory itself. "OutOfMemory".
Result<std::string_view> dataDirectoryBelowHome(Allocator& allocator, std::string_view identifier,
                                                std::string_view name);

// The workspace in the application data directory: dataDirectory joined with
// "self-extraction". "OutOfMemory".
Result<std::string_view> workspacePathIn(Allocator& allocator, std::string_view dataDirectory);

// Where the swap keeps the bundle it replaced: workspace joined with
// "backup.app". "OutOfMemory".
Result<std::string_view> backupPathIn(Allocator& allocator, std::string_view workspace);

// The name of the tar file a payload decompresses into: the payload's file
// name without its last extension ("App.tar.zst" gives "App.tar").
std::string_view tarNameFor(std::string_view payloadPath);

// That tar file's path in workspace: workspace, "/", tarNameFor(payloadPath).
// "OutOfMemory".
Result<std::string_view> tarPathIn(Allocator& allocator, std::string_view workspace, std::string_view payloadPath);

// The payload's file name for a bundle named bundleName, which ends in
// ".app": that ending replaced by ".tar.zst" ("Example.app" ships
// "Example.tar.zst").
std::string payloadNameFor(std::string_view bundleName);

}  // namespace harrowmint
