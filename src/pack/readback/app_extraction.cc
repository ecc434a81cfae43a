#include "pack/readback/app_extraction.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/payload/archive_listing.h"
#include "pack/payload/entry_times.h"
#include "pack/payload/unpacking_stages.h"
#include "pack/report/name_encoding.h"
#include "pack/report/report_record.h"
#include "pack/system/child_work.h"
#include "pack/system/file_operations.h"
#include "pack/system/hidden_sibling.h"
#include "pack/system/interruption.h"
#include "pack/system/temporary_folder.h"

namespace harrowmint::pack {

namespace {
constexpr std::string_view kToolName = "harrowmint-pack";
constexpr std::string_view kWorkTag = "extract";

// The fact that names the tar file the stages made, in the child's record.
constexpr std::string_view kTarFact = "tar";

// runUnpackStages in a child process, which a signal stops at once. Its
// record carries the stages' warnings (the launcher's words, without
// "Warning: "), the tar file as a fact, and their error, worded here.
// "OperationAborted", without a message, when a signal came first.
ToolOutcome unpackInChild(Allocator& allocator, const std::string& payload, const std::string& folder, StageRun& run) {
  auto sent = reportFromChild([&] {
    StageRun own;
    Status outcome = runUnpackStages(allocator, payload, folder, true, own);
    ReportRecord record;
    if (!outcome) {
      record.failure = fatal(outcome.error(), "the launcher's stages stop while unpacking " + payload + ": error",
                             Naming::AfterColon);
    }
    for (std::string& warning : own.warnings)
      record.problems.push_back({Severity::Warning, ErrorName::InvalidArgument, std::move(warning)});
    record.facts.push_back({std::string(kTarFact), own.tarPath, {}});
    return encodeReportRecord(record);
  });
  if (!sent) {
    if (sent.error() == ErrorName::OperationAborted) return fatal(ErrorName::OperationAborted, {});
    return failedWith("cannot start unpacking", sent.error());
  }
  auto record = decodeReportRecord(*sent);
  if (!record) return fatal(ErrorName::Unexpected, "the unpacking ended without a result");
  for (const Problem& warning : record->problems) run.warnings.push_back(warning.what);
  for (const Fact& fact : record->facts) {
    if (fact.key == kTarFact) run.tarPath = fact.text;
  }
  if (record->failure) return std::move(*record->failure);
  return {};
}

// The name of the archive's one top-level entry, a folder named *.app that
// holds every other entry; none otherwise.
std::optional<std::string> topLevelApp(const ArchiveListing& listing) {
  if (listing.entries.empty()) return std::nullopt;
  const ListedEntry& first = listing.entries.front();
  std::string_view name = withoutTrailingSlashes(first.name);
  if (first.kind != TarEntryKind::Directory || name.empty() || name.find('/') != std::string_view::npos ||
      !isBundleName(name)) {
    return std::nullopt;
  }
  std::string inside = std::string(name) + "/";
  for (const ListedEntry& entry : listing.entries) {
    if (entry.name != inside && !entry.name.starts_with(inside)) return std::nullopt;
  }
  return std::string(name);
}

// Each entry's time from its header, deepest first, so that nothing made in
// a folder after its time is set changes it. Only when the headers read
// alike to the launcher's reader, entry by entry: the paths set are then the
// very ones its stages made. Returns the number set.
size_t restoreTimes(const std::string& workspace, const Result<std::vector<EntryTime>>& times,
                    const ArchiveListing& listing, Diagnostics& diagnostics) {
  bool alike = times && times->size() == listing.entries.size();
  for (size_t i = 0; alike && i < listing.entries.size(); ++i) alike = (*times)[i].name == listing.entries[i].name;
  if (!alike) {
    diagnostics.warn(
        times ? std::string("no modification time restored: the archive's headers do not read as the "
                            "launcher's reader reads them")
              : withError("no modification time restored: the archive's headers cannot be read", times.error()));
    return 0;
  }
  size_t restored = 0;
  size_t failures = 0;
  std::string firstFailure;
  for (size_t i = times->size(); i-- > 0;) {
    const EntryTime& entry = (*times)[i];
    if (!entry.modified) continue;
    std::string path = workspace + "/" + std::string(withoutTrailingSlashes(entry.name));
    if (Status set = setModificationTime(path, *entry.modified); set) {
      ++restored;
    } else if (failures++ == 0) {
      firstFailure = withError(escapedForLine(entry.name), set.error());
    }
  }
  if (failures > 0) {
    diagnostics.warn(std::to_string(failures) + " modification time" + (failures == 1 ? "" : "s") +
                     " could not be restored, the first of " + firstFailure);
  }
  return restored;
}

// The payload the launcher would pick in the bundle folder at bundle.
ToolOutcome findBundlePayload(Allocator& allocator, const std::string& bundle, std::string& payload) {
  auto status = pathStatusAt(kCurrentDirectory, bundle, true);
  if (!status || !S_ISDIR(status->st_mode)) {
    return fatal(status ? ErrorName::NotDir : status.error(), bundle + ": not a bundle folder");
  }
  return findPayload(allocator, bundle, payload);
}

// The unpacked app, its times restored, renamed to dir/<name>, a path
// claimed first as an empty folder that the rename replaces.
ToolOutcome placeApp(const std::string& folder, const std::string& dir, const StageRun& run, Diagnostics& diagnostics,
                     ExtractedApp& extracted) {
  std::string workspace = unpackWorkspaceIn(folder);
  ArchiveListing listing = readArchive(run.tarPath);
  if (!listing.outcome) return failedWith("the archive cannot be read back", listing.outcome.error());
  auto app = topLevelApp(listing);
  if (!app) {
    return fatal(ErrorName::BadPathName,
                 "the payload holds no single app: its first entry must be a folder named *.app that holds "
                 "every other entry");
  }
  extracted.entries = listing.entries.size();
  auto times = readEntryTimes(run.tarPath);
  extracted.timesRestored = restoreTimes(workspace, times, listing, diagnostics);
  if (pendingInterruption() != 0) return fatal(ErrorName::OperationAborted, {});

  std::string target = dir + "/" + *app;
  if (Status claimed = makeDirectoryAt(kCurrentDirectory, target, 0700); !claimed) {
    if (claimed.error() == ErrorName::PathAlreadyExists) {
      diagnostics.refuse(escapedForLine(target) +
                         ": already exists; nothing there is touched: move it away or "
                         "name another DIR");
      return fatal(ErrorName::PathAlreadyExists, "nothing was written");
    }
    return failedWith(escapedForLine(target) + ": cannot be made", claimed.error());
  }
  if (Status renamed = renamePath(workspace + "/" + *app, target); !renamed) {
    (void)removeAt(kCurrentDirectory, target, true);
    return failedWith(escapedForLine(target) + ": the app cannot be moved there", renamed.error());
  }
  // A rename may count as a change of the folder moved.
  if (extracted.timesRestored > 0 && times->front().modified) {
    (void)setModificationTime(target, *times->front().modified);
  }
  extracted.app = target;
  return {};
}
}  // namespace

ToolOutcome extractApp(Allocator& allocator, std::string_view bundleArgument, std::string_view dirArgument,
                       Diagnostics& diagnostics, ToolReport& report, ExtractedApp& extracted) {
  std::string bundle(withoutTrailingSlashes(bundleArgument));
  std::string dir(dirArgument.empty() ? std::string_view(".") : withoutTrailingSlashes(dirArgument));
  if (ToolOutcome found = findBundlePayload(allocator, bundle, extracted.payload); !found) return found;
  auto dirStatus = pathStatusAt(kCurrentDirectory, dir, true);
  if (!dirStatus) return failedWith(dir + ": the folder to extract into cannot be examined", dirStatus.error());
  if (!S_ISDIR(dirStatus->st_mode)) return fatal(ErrorName::NotDir, dir + ": is not a folder to extract into");
  report.note("payload: " + extracted.payload);

  if (auto abandoned = abandonedSiblings(dir, kToolName, kWorkTag); abandoned) {
    for (const AbandonedSibling& left : *abandoned) removeTemporaryFolder(dir + "/" + left.name);
  }
  // Deferred before the folder exists, so that no signal can end the tool
  // between its creation and its removal.
  deferInterruptions();
  // Held locked while this run works in it, so that no other run takes it
  // for abandoned.
  auto working = makeHiddenSibling(dir, kToolName, kWorkTag);
  if (!working) return failedWith(dir + ": cannot make a working folder in it", working.error());
  const std::string& folder = working->path;
  StageRun run;
  ToolOutcome unpacked = unpackInChild(allocator, extracted.payload, folder, run);
  for (const std::string& warning : run.warnings) {
    diagnostics.warn("the launcher warns while unpacking: Warning: " + escapedForLine(warning));
  }
  ToolOutcome outcome;
  if (!unpacked) {
    if (unpacked.failure().name != ErrorName::OperationAborted) outcome = unpacked;
  } else {
    report.note("unpacked: decompressed and extracted by the launcher's own stages");
    outcome = placeApp(folder, dir, run, diagnostics, extracted);
  }
  bool removed = removeTemporaryFolder(folder);
  if (outcome && extracted.app.empty()) outcome = fatal(ErrorName::OperationAborted, {});
  if (int signal = pendingInterruption(); signal != 0 && extracted.app.empty()) {
    return fatal(ErrorName::OperationAborted,
                 interruptedMessage(kInterruptibleExtract, signal, removed, {}, "nothing was written"));
  }
  return outcome;
}

}  // namespace harrowmint::pack
