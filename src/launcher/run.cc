#include "launcher/run.h"

#include <utility>

#include "install/relaunch_bundle.h"
#include "install/swap_bundle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/timestamp.h"
#include "launcher/bundle_location.h"
#include "launcher/translocation.h"
#include "launcher/workspace.h"
#include "unpack/decompress_payload.h"
#include "unpack/extract_archive.h"

namespace harrowmint {

namespace {
// What the stages give one another, one member for each row of the run's
// table of stages, filled in their order: the start time and the bundle's
// identity, then what the workspace, the decompression and the extraction
// name and open. It stays whole until the run returns, which disposes of
// what was opened.
struct RunValues {
  Timestamp t0;
  BundleIdentity identity;
  char* const* environment;  // the process's, for HOME and the relaunch
  Workspace workspace;
  PayloadResources decompression;
  ExtractionHandles extraction;
};

// The stages from the workspace on.
Status runStages(Allocator& allocator, RunValues& run, RunReport& report) {
  if (auto prepared = prepareWorkspace(allocator, run.identity, run.environment, run.workspace, report); !prepared) {
    return prepared;
  }
  run.decompression.payload = std::move(run.workspace.payload);
  if (auto decompressed = decompressPayload(allocator, run.decompression, run.workspace.tarPath, run.t0, report);
      !decompressed) {
    return decompressed;
  }
  if (auto extracted = extractArchive(run.workspace.workspacePath, run.workspace.tarPath, run.extraction, report);
      !extracted) {
    return extracted;
  }
  // A payload named X.app.zst leaves a tar file named X.app beside the
  // unpacked tree; it must never be taken for the bundle.
  std::string_view tarFileName = lastComponent(run.workspace.tarPath);
  if (auto swapped = swapBundle(allocator, run.identity.bundleRoot, run.workspace.workspacePath, tarFileName, report);
      !swapped) {
    return swapped;
  }
  relaunchBundle(allocator, run.identity.bundleRoot, run.environment, report);
  return {};
}

// The data directory's lock must hold until the process ends, whatever the
// outcome, so that no second run touches this workspace meanwhile; the
// extraction's handles are needed no longer, but closing them gains nothing.
// All three are left open for the exit to close.
void keepUntilExit(RunValues& run) {
  for (FileHandle* kept : {&run.workspace.dataDirectoryLock, &run.extraction.workspace, &run.extraction.tarFile}) {
    (void)kept->release();
  }
}
}  // namespace

Status runLauncher(Allocator& allocator, char* const* environment, RunReport& report) {
  report.starting();
  Timestamp t0 = currentTimestamp();

  auto located = locateBundle(allocator, report);
  if (!located) return located.failure();
  auto volume = platform::volumeNamesOf(allocator, located->bundleRoot);
  if (!volume) return volume.failure();
  return runLocatedBundle(allocator, *located, *volume, t0, environment, report);
}

Status runLocatedBundle(Allocator& allocator, const BundleIdentity& located,
                        const std::optional<platform::VolumeNames>& volume, Timestamp t0, char* const* environment,
                        RunReport& report) {
  // Translocated, the bundle root is a read-only view on another volume:
  // the swap could only fail there, after the whole payload was unpacked.
  // The original folder, where the user put the app, is on the user's own
  // volume and is what the swap and the relaunch must use.
  BundleIdentity identity = located;
  if (volume) {
    auto original = untranslocatedIdentity(allocator, located, *volume);
    if (!original) return original.failure();
    if (*original) {
      auto trusted = trustedOriginalIdentity(allocator, **original, located);
      if (!trusted) return trusted.failure();
      if (*trusted) {
        identity = **trusted;
        report.originalBundle(identity.bundleRoot);
      }
    }
  }

  RunValues run{.t0 = t0, .identity = identity, .environment = environment};
  Status outcome = runStages(allocator, run, report);
  // Reached only after a failure, or when the relaunch child could not be
  // created: a started child ends the process inside relaunchBundle, by
  // exit, which runs no destructor of this frame, so nothing is released.
  releasePayloadResources(allocator, run.decompression);
  keepUntilExit(run);
  return outcome;
}

}  // namespace harrowmint
