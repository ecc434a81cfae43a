#include "launcher/run.h"

#include <utility>

#include "install/relaunch_bundle.h"
#include "install/swap_bundle.h"
#include "launcher/bundle_location.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/stage_log.h"
#include "launcher/base/timestamp.h"
#include "launcher/translocation.h"
#include "launcher/workspace.h"
#include "unpack/decompress_payload.h"
#include "unpack/extract_archive.h"

namespace harrowmint {

namespace {
// The stages that follow decompression; they need nothing of its resources.
Status installPayload(Allocator& allocator, const BundleIdentity& identity, const Workspace& workspace,
                      std::string_view tarPath, char* const* environment) {
  if (auto extracted = extractArchive(workspace.workspacePath, tarPath); !extracted) return extracted;
  // A payload named X.app.zst leaves a tar file named X.app beside the
  // unpacked tree; it must never be taken for the bundle.
  std::string_view tarFileName = lastComponent(tarPath);
  if (auto swapped = swapBundle(allocator, identity.bundleRoot, workspace.workspacePath, tarFileName); !swapped) {
    return swapped;
  }
  relaunchBundle(allocator, identity.bundleRoot, environment);
  return {};
}
}  // namespace

Status runLauncher(Allocator& allocator, char* const* environment) {
  stageLog("Harrowmint self-extractor v1.3 starting...\n");
  Timestamp t0 = currentTimestamp();

  auto located = locateBundle(allocator);
  if (!located) return located.failure();
  auto volume = platform::volumeNamesOf(allocator, located->bundleRoot);
  if (!volume) return volume.failure();
  return runLocatedBundle(allocator, *located, *volume, t0, environment);
}

Status runLocatedBundle(Allocator& allocator, const BundleIdentity& located,
                        const std::optional<platform::VolumeNames>& volume, Timestamp t0,
                        char* const* environment) {
  // Translocated, the bundle root is a read-only view on another volume:
  // the swap could only fail there, after the whole payload was unpacked.
  // The original folder, where the user put the app, is on the user's own
  // volume and is what the swap and the relaunch must use.
  BundleIdentity identity = located;
  if (volume) {
    auto original = untranslocatedIdentity(allocator, located, *volume);
    if (!original) return original.failure();
    if (*original) {
      identity = **original;
      stageLog("originalBundlePath: {s}\n", {LogArg::text(identity.bundleRoot)});
    }
  }

  auto workspace = prepareWorkspace(allocator, identity, environment);
  if (!workspace) return workspace.failure();

  PayloadResources resources;
  resources.payload = std::move(workspace->payload);
  auto tarPath = decompressPayload(allocator, resources, workspace->payloadPath, workspace->workspacePath, t0);
  Status outcome = tarPath ? installPayload(allocator, identity, *workspace, *tarPath, environment) : tarPath.failure();
  // Reached only after a failure, or when the relaunch child could not be
  // created: a started child ends the process inside relaunchBundle, by
  // exit, which runs no destructor of this frame, so nothing is released.
  releasePayloadResources(allocator, resources);
  return outcome;
}

}  // namespace harrowmint
