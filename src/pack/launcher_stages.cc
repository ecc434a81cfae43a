#include "pack/launcher_stages.h"

#include <cstdlib>

#include "launcher/bundle_location.h"
#include "launcher/file_calls.h"
#include "launcher/make_path.h"
#include "launcher/path_rules.h"
#include "launcher/remove_tree.h"
#include "launcher/timestamp.h"
#include "pack/hidden_sibling.h"
#include "unpack/decompress_payload.h"
#include "unpack/extract_archive.h"

namespace harrowmint::pack {

namespace {
// Descriptor 2 sent to a file while it lives.
class StandardErrorCapture {
 public:
  Status start(std::string_view file) {
    auto capture = createFileAt(kCurrentDirectory, file, 0600);
    if (!capture) return capture.failure();
    auto saved = duplicateHandle(2);
    if (!saved) {
      closeHandle(*capture);
      return saved.failure();
    }
    saved_ = *saved;
    Status moved = replaceHandle(*capture, 2);
    closeHandle(*capture);
    if (!moved) {
      closeHandle(saved_);
      saved_ = -1;
    }
    return moved;
  }
  ~StandardErrorCapture() {
    if (saved_ < 0) return;
    (void)replaceHandle(saved_, 2);
    closeHandle(saved_);
  }

 private:
  int saved_ = -1;
};
}  // namespace

Result<std::string> makeTemporaryFolder(std::string_view purpose) {
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return makeHiddenSibling(parent, "harrowmint-pack", purpose);
}

void removeTemporaryFolder(std::string_view path) {
  auto parent = parentPath(path);
  auto handle = openDirectoryAt(kCurrentDirectory, parent ? *parent : std::string_view("."), true);
  if (!handle) return;
  (void)removeTree(*handle, lastComponent(path));
  closeHandle(*handle);
}

Status runUnpackStages(Allocator& allocator, std::string_view payloadPath, std::string_view folder, bool extract,
                       StageRun& run) {
  std::string workspace = std::string(folder) + "/self-extraction";
  std::string linesFile = std::string(folder) + "/stage-lines";
  if (auto made = makePath(kCurrentDirectory, workspace); !made) return made;
  auto payload = openForReading(kCurrentDirectory, payloadPath);
  if (!payload) return payload.failure();

  Status outcome;
  {
    StandardErrorCapture capture;
    if (auto started = capture.start(linesFile); !started) {
      closeHandle(*payload);
      return started;
    }
    PayloadResources resources;
    resources.payload = FileHandle(*payload);
    auto tarPath = decompressPayload(allocator, resources, payloadPath, workspace, currentTimestamp());
    if (tarPath) {
      run.tarPath = std::string(*tarPath);
      if (extract) outcome = extractArchive(workspace, *tarPath);
    } else {
      outcome = tarPath.failure();
    }
    releasePayloadResources(allocator, resources);
  }
  if (auto lines = readWholeFile(allocator, linesFile); lines) run.stageLines = std::string(*lines);
  return outcome;
}

}  // namespace harrowmint::pack
