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
// The stages from the workspace on. What they open is left in the three
// records, which the run disposes of.
Status runStages(Allocator& allocator, const BundleIdentity& identity, Timestamp t0, char* const* environment,
                 RunReport& report, Workspace& workspace, PayloadResources& resources, ExtractionHandles& extraction) {
  if (auto prepared = prepareWorkspace(allocator, identity, environment, workspace, report); !prepared) {
    return prepared;
  }
  resources.payload = std::move(workspace.payload);
  auto tarPath = decompressPayload(allocator, resources, workspace.payloadPath, workspace.workspacePath, t0, report);
  if (!tarPath) return tarPath.failure();
  if (auto extracted = extractArchive(workspace.workspacePath, *tarPath, extraction, report); !extracted)
    return extracted;
  // A payload named X.app.zst leaves a tar file named X.app beside the
  // unpacked tree; it must never be taken for the bundle.
  std::string_view tarFileName = lastComponent(*tarPath);
  if (auto swapped = swapBundle(allocator, identity.bundleRoot, workspace.workspacePath, tarFileName, report);
      !swapped) {
    return swapped;
  }
  relaunchBundle(allocator, identity.bundleRoot, environment, report);
  return {};
}

// The data directory's lock must hold until the process ends, whatever the
// outcome, so that no second run touches this workspace meanwhile; the
// extraction's handles are needed no longer, but closing them gains nothing.
// All three are left open for the exit to close.
void keepUntilExit(Workspace& workspace, ExtractionHandles& extraction) {
  for (FileHandle* kept : {&workspace.dataDirectoryLock, &extraction.workspace, &extraction.tarFile}) {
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
    if (*original && isOriginalOf((*original)->bundleRoot, located.bundleRoot)) {
      identity = **original;
      report.originalBundle(identity.bundleRoot);
    }
  }

  Workspace workspace;
  PayloadResources resources;
  ExtractionHandles extraction;
  Status outcome = runStages(allocator, identity, t0, environment, report, workspace, resources, extraction);
  // Reached only after a failure, or when the relaunch child could not be
  // created: a started child ends the process inside relaunchBundle, by
  // exit, which runs no destructor of this frame, so nothing is released.
  releasePayloadResources(allocator, resources);
  keepUntilExit(workspace, extraction);
  return outcome;
}

}  // namespace harrowmint
