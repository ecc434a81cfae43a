#pragma once

#include <optional>

#include "launcher/base/allocator.h"
#include "launcher/base/platform.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"
#include "launcher/base/timestamp.h"
#include "launcher/bundle_location.h"

namespace harrowmint {

// The launcher's one straight run: banner, bundle identity, workspace,
// decompression, extraction, swap, relaunch, each stage saying what it has
// to say through report. The first failing stage ends it with its error. A run that starts the relaunch child never
// returns (the process ends with status 0); it returns success only when the child could not be created.
Status runLauncher(Allocator& allocator, char* const* environment, RunReport& report);

// The run from the located bundle on, given what the system says of the
// volume its bundle root lies on (platform::volumeNamesOf) and the run's T0.
// A translocated bundle root (translocation.h) is replaced by the original
// bundle's path when trustedOriginalIdentity trusts it, reported
// (report.originalBundle) before
// the payload is looked for: the payload, the swap and the relaunch then
// use the original bundle. Otherwise as runLauncher.
Status runLocatedBundle(Allocator& allocator, const BundleIdentity& located,
                        const std::optional<platform::VolumeNames>& volume, Timestamp t0, char* const* environment,
                        RunReport& report);

}  // namespace harrowmint
