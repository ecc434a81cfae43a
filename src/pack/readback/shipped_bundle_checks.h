#pragma once

// verify's checks of the shipped bundle as it lies on disk, before anything
// is unpacked: what a first start reads from it before its payload.

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/base/allocator.h"
#include "pack/bundle/plist_identity.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

// The bundle folder and the identity the launcher's lookup reads from its
// Contents/Info.plist (a regular file: a FIFO, socket or device there is
// named, never waited on, and no symbolic link as Contents or Info.plist),
// into identity; the refusals of checkPlistIdentity into diagnostics, with a
// failure without a message. The identifier and the name are facts.
ToolOutcome checkIdentity(Allocator& allocator, const std::string& bundle, Diagnostics& diagnostics, ToolReport& report,
                          PlistIdentity& identity);

// The executable that the identity's CFBundleExecutable names, in a real
// Contents/MacOS, and the launcher's format (a warning, or under --strict a
// refusal, where macOS cannot start it), each a fact; the minimum system
// judged against the launcher's. The CPU types of its slices go into
// launcherCpuTypes (empty for a launcher that is no Mach-O or that macOS
// would not start).
ToolOutcome checkLauncher(const std::string& bundle, const PlistIdentity& identity, Diagnostics& diagnostics,
                          ToolReport& report, std::vector<uint32_t>& launcherCpuTypes);

// The payload the launcher would pick, into payload, a fact: the only *.zst
// of a real Contents/Resources, itself no link, not named *.app.zst, a
// regular file; the workspace paths its tar file gives within the
// launcher's limits; a warning when its frames carry no content checksum.
ToolOutcome checkPayload(Allocator& allocator, const std::string& bundle, const PlistIdentity& identity,
                         Diagnostics& diagnostics, ToolReport& report, std::string& payload);

}  // namespace harrowmint::pack
