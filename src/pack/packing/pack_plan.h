#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/base/allocator.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"
#include "pack/bundle/plist_identity.h"
#include "pack/packing/output_checks.h"
#include "pack/packing/pack_options.h"
#include "pack/report/problem.h"
#include "pack/source/source_walk.h"

namespace harrowmint::pack {

// Everything the checks of a pack found, so that writing needs to look at
// nothing more. Move-only: it owns the source folder's handle.
struct PackPlan {
  std::string source;          // SOURCE as given, without trailing slashes
  OutputPlace place;           // where the bundle goes (checkOutput)
  std::string bundleName;      // SOURCE's last component, "<name>.app"
  std::string launcher;        // the launcher to ship
  std::string launcherFormat;  // the format of what ships, as describeLauncher words it
  // The launcher cut to the app's architectures, when that left slices out
  // (cutToArchitectures); otherwise the launcher file ships as it is.
  std::optional<std::string> launcherBytes;
  std::string launcherCutFrom;          // ", cut from <its format> to the app's architectures" when it was cut
  std::vector<uint32_t> appCpuTypes;    // of the app's main executable; empty when it is no Mach-O
  std::string plistPath;                // SOURCE's Contents/Info.plist
  std::string_view plistText;           // its bytes as read once, its XML form if binary: the outer bundle's
  bool plistWasBinary = false;          // SOURCE's Info.plist is binary, plistText its XML form
  PlistIdentity identity;               // views into the plist text, which the allocator given to planPack holds
  std::string signature;                // the line of SOURCE's code signature (signatureLine)
  std::optional<std::string> iconName;  // in SOURCE's Contents/Resources, when it is shipped
  bool iconFromCatalog = false;         // iconName is the asset catalog, Assets.car, for CFBundleIconName
  FileHandle root;                      // SOURCE's folder, which the tree's paths are relative to
  SourceTree tree;
};

// The launcher the tool ships by default, canonical: the file `launcher` in
// the folder of the running tool (a build tree), else
// ../libexec/harrowmint/launcher from the folder of the tool's canonical
// path (an installed tree). Errors: those of platform::executablePath and
// realPath for the tool itself, "FileNotFound" when neither file is there,
// "OutOfMemory".
Result<std::string> defaultLauncherPath(Allocator& allocator);

// Every check of a pack, with nothing written: SOURCE a readable app bundle
// that the launcher can ship (named *.app, not backup.app in any ASCII case,
// no symbolic link as Contents, Contents/MacOS, its executable,
// Contents/Resources or Info.plist, its Info.plist a regular file, its
// identity, one whose workspace paths fit the launcher's limits, its
// executable a Mach-O program, no icon that would be a second payload,
// every entry of its tree; every file of SOURCE read from its folder's handle
// without following links), the launcher an
// executable file, and OUTPUT a bundle to write: named *.app, not "." or
// "..", in a folder that exists, not the current folder or SOURCE, neither
// inside SOURCE nor holding it; an existing OUTPUT must be an app bundle (a
// folder, no link, with Contents/Info.plist) and is replaced only with
// options.force. Returns the plan, or nullopt when anything was refused; the
// reasons, and the warnings, are in diagnostics.
std::optional<PackPlan> planPack(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
