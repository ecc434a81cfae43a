#include "pack/payload/unpacking_stages.h"

#include <vector>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/make_path.h"
#include "launcher/base/timestamp.h"
#include "launcher/base/workspace_layout.h"
#include "unpack/decompress_payload.h"
#include "unpack/extract_archive.h"

namespace harrowmint::pack {

namespace {
// The stages' report for a tool: the progress lines are of no use to its
// user, the warnings are kept as the launcher would word them.
class KeptWarnings : public RunReport {
 public:
  explicit KeptWarnings(std::vector<std::string>& warnings) : warnings_(warnings) {}
  void starting() override {}
  void plistUnreadable(std::string_view, ErrorName) override {}
  void originalBundle(std::string_view) override {}
  void payloadFound(std::string_view) override {}
  void bundleFound(std::string_view) override {}
  void spawnFailed(ErrorName) override {}
  void tarPath(std::string_view) override {}
  void decompressed(Timestamp) override {}
  void untarred(Timestamp) override {}
  void symlinkNotMade(std::string_view name, std::string_view target, ErrorName error) override {
    warnings_.push_back("Could not create symlink " + std::string(name) + " -> " + std::string(target) + ": error." +
                        std::string(errorNameText(error)));
  }

 private:
  std::vector<std::string>& warnings_;
};
}  // namespace

std::string unpackWorkspaceIn(std::string_view folder) {
  return std::string(folder) + "/" + std::string(kWorkspaceName);
}

Status runUnpackStages(Allocator& allocator, std::string_view payloadPath, std::string_view folder, bool extract,
                       StageRun& run) {
  std::string workspace = unpackWorkspaceIn(folder);
  if (auto made = makePath(kCurrentDirectory, workspace); !made) return made;
  // Opened as the launcher opens it: a FIFO there cannot hold the tool.
  auto payload = openForReadingWithoutWaiting(kCurrentDirectory, payloadPath);
  if (!payload) return payload.failure();

  KeptWarnings report(run.warnings);
  PayloadResources resources;
  resources.payload = std::move(*payload);
  Status outcome;
  auto tarPath = tarPathIn(allocator, workspace, payloadPath);
  Status decompressed =
      tarPath ? decompressPayload(allocator, resources, *tarPath, currentTimestamp(), report) : tarPath.failure();
  if (decompressed) {
    run.tarPath = std::string(*tarPath);
    // The extraction's handles close when this returns, unlike in the run.
    ExtractionHandles handles;
    if (extract) outcome = extractArchive(workspace, *tarPath, handles, report);
  } else {
    outcome = decompressed;
  }
  releasePayloadResources(allocator, resources);
  return outcome;
}

}  // namespace harrowmint::pack
