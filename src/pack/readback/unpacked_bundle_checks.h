#pragma once

// verify's checks of what the launcher's own stages unpack from a payload:
// the tree they made against the archive, and the app a first start would
// install from it.

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/base/allocator.h"
#include "pack/bundle/plist_identity.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

// The payload unpacked by the launcher's stages (decompressed, checksums
// compared, and extracted) in unpackWorkspaceIn(folder), and the tree they
// made checked against the archive: a warning of the stages is a failure,
// as is an error of theirs; no two names in one folder that the default
// macOS volume takes for one; every archive entry present as the archive
// says (kind, size, link target); exactly one top-level entry besides the
// tar file, a folder named *.app other than backup.app in any ASCII case,
// with workspace paths within the launcher's limits (a warning into
// diagnostics where only a short home fits), whose own Info.plist names an
// executable in its Contents/MacOS and the identity the shipped bundle
// gives. Then, into diagnostics (refusals under --strict): the installed app's
// code signature (its chains to Apple's roots or anchors), AppleDouble
// files and code in Contents/MacOS that is not Mach-O, links that are
// absolute or leave the app. The unpacking, the bundle and the signature
// are facts, and so are the architectures of the app's main executable
// beside those of the launcher (launcherCpuTypes, its slices'); a launcher
// that runs on an architecture the app has not, where a first start would
// install an app that Mac cannot run, is refused.
ToolOutcome unpackAndCheck(Allocator& allocator, const std::string& payload, const std::string& folder,
                           const PlistIdentity& identity, const TrustAnchors& anchors,
                           const std::vector<uint32_t>& launcherCpuTypes, Diagnostics& diagnostics, ToolReport& report);

}  // namespace harrowmint::pack
