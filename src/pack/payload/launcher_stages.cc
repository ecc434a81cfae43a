#include "pack/payload/launcher_stages.h"

#include <vector>

#include "launcher/base/directory_listing.h"
#include "launcher/base/environment.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/filename_from_extension.h"
#include "launcher/base/make_path.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/remove_tree.h"
#include "launcher/base/timestamp.h"
#include "pack/system/hidden_sibling.h"
#include "pack/system/interruption.h"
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

std::string temporaryParent(char* const* environment) {
  std::string_view tmp = environmentValue(environment, "TMPDIR").value_or("");
  return std::string(withoutTrailingSlashes(tmp.empty() ? "/tmp" : tmp));
}
}  // namespace

Result<HiddenSibling> makeTemporaryFolder(char* const* environment, std::string_view purpose) {
  return makeHiddenSibling(temporaryParent(environment), "harrowmint-pack", purpose);
}

void removeAbandonedTemporaryFolders(char* const* environment) {
  std::string parent = temporaryParent(environment);
  for (const char* purpose : {"verify", "list"}) {
    auto names = abandonedSiblings(parent, "harrowmint-pack", purpose);
    if (!names) continue;
    for (const AbandonedSibling& abandoned : *names) removeTemporaryFolder(parent + "/" + abandoned.name);
  }
}

// Bounded once a signal has come; the rest is left to the next run.
bool removeTemporaryFolder(std::string_view path) { return static_cast<bool>(removeTreeAt(path, removalTimeIsUp)); }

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

namespace {
// The next entry as the reader gives it, none at the end, and the reader's
// error.
struct NextEntry {
  std::optional<ListedEntry> entry;
  Status outcome;
};

NextEntry readListedEntry(TarReader& reader) {
  auto next = reader.nextEntry();
  if (!next) return {std::nullopt, next.failure()};
  if (!next->has_value()) return {};
  const TarEntry& entry = **next;
  NextEntry listed{ListedEntry{entry.kind, entry.mode, entry.size, std::string(entry.fullName()), {}}, {}};
  if (entry.kind == TarEntryKind::SymbolicLink && entry.size > 0) {
    LinkTargetBuffer buffer;
    auto target = reader.readLinkTarget(buffer);
    if (target)
      listed.entry->target = std::string(*target);
    else
      listed.outcome = target.failure();
  }
  return listed;
}
}  // namespace

ArchiveListing listEntries(TarReader& reader, const std::function<bool(const ListedEntry&)>& keepGoing) {
  ArchiveListing listing;
  for (;;) {
    NextEntry next = readListedEntry(reader);
    if (!next.outcome) listing.outcome = next.outcome;
    if (!next.entry) break;
    listing.entries.push_back(std::move(*next.entry));
    if (!keepGoing(listing.entries.back()) || !next.outcome) break;
  }
  return listing;
}

ArchiveListing readArchive(std::string_view tarPath) { return readArchive(kCurrentDirectory, tarPath); }

ArchiveListing readArchive(int dir, std::string_view name) {
  auto opened = openForReading(dir, name);
  if (!opened) return ArchiveListing{{}, opened.failure()};
  FileHandle file(std::move(*opened));
  TarReader reader(file.get());
  return listEntries(reader, [](const ListedEntry&) { return true; });
}

Result<std::string> bundlePayloadPath(Allocator& allocator, std::string_view bundle) {
  std::string resources = std::string(bundle) + "/Contents/Resources";
  auto name = getFilenameFromExtension(allocator, resources, kPayloadExtension);
  if (!name) return name.failure();
  return resources + "/" + std::string(*name);
}

Result<std::vector<std::string>> bundlePayloadNames(std::string_view bundle) {
  auto listed = namesInFolder(std::string(bundle) + "/Contents/Resources", true);
  if (!listed) return listed.failure();
  std::erase_if(*listed, [](const std::string& name) { return !hasExtension(name, kPayloadExtension); });
  return listed;
}

}  // namespace harrowmint::pack
