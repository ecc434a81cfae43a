#include "pack/readback/app_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/bundle/case_collisions.h"
#include "pack/payload/archive_listing.h"
#include "pack/payload/entry_times.h"
#include "pack/payload/unpacking_stages.h"
#include "pack/report/name_encoding.h"
#include "pack/report/report_record.h"
#include "pack/system/child_work.h"
#include "pack/system/file_operations.h"
#include "pack/system/hidden_sibling.h"
#include "pack/system/interruption.h"
#include "pack/system/open_below.h"
#include "pack/system/regular_files.h"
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

// The name of the archive's one top-level app, its names taken as the
// launcher makes them (nameAsMade: "./" and empty components dropped; an
// entry that makes nothing, "" or ".", passes): every entry the app itself,
// a folder, or below it, whether or not the archive lists the app's own
// folder; none otherwise.
std::optional<std::string> topLevelApp(const ArchiveListing& listing) {
  std::optional<std::string> app;
  for (const ListedEntry& entry : listing.entries) {
    std::string made = nameAsMade(entry.name);
    if (made.empty()) continue;
    std::string top = made.substr(0, made.find('/'));
    if (!app) app = top;
    if (top != *app) return std::nullopt;
    if (made == top && entry.kind != TarEntryKind::Directory) return std::nullopt;
  }
  if (!app || !isBundleName(*app)) return std::nullopt;
  return app;
}

// What a first start takes for a bundle, in the held app: Contents a folder,
// not a link, holding a regular file Info.plist; a message of why not,
// otherwise.
std::optional<std::string> notABundleToInstall(int app) {
  auto contents = openDirectoryAt(app, kContents, false);
  if (!contents)
    return withError("its Contents is no folder (a link, or missing), so a first start passes it over",
                     contents.error());
  auto plist = pathStatusAt(contents->get(), "Info.plist", false);
  if (!plist) return withError("it has no Contents/Info.plist, so a first start passes it over", plist.error());
  if (!S_ISREG(plist->st_mode)) return "its Contents/Info.plist is no regular file, so a first start passes it over";
  return std::nullopt;
}

// The folders an extraction works from, each held open since it was made or
// first opened, so that nothing renamed or swapped in their place later can
// redirect what is done to them.
struct HeldFolders {
  FileHandle dir;           // DIR
  FileHandle working;       // DIR/.harrowmint-pack.extract-<pid>-<n>
  std::string workingName;  // its name in DIR
  FileHandle workspace;     // its self-extraction, where the stages unpacked
  FileHandle app;           // the unpacked app in it
};

// The parent folders of entries below the held app, opened one component at
// a time with no link followed; the last one is kept for the entries beside
// it.
class ParentFolders {
 public:
  explicit ParentFolders(int app) : app_(app) {}
  Result<int> open(std::string_view parent) {
    if (parent.empty()) return app_;
    if (held_.get() >= 0 && parent == heldPath_) return held_.get();
    auto opened = openBelow(app_, parent, O_RDONLY | O_DIRECTORY);
    if (!opened) return opened.failure();
    held_ = std::move(*opened);
    heldPath_ = std::string(parent);
    return held_.get();
  }

 private:
  int app_;
  FileHandle held_;
  std::string heldPath_;
};

// Why what is on disk is not the kind of entry the archive made there; none
// when it is.
std::optional<ErrorName> kindDiffers(TarEntryKind kind, const struct stat& status) {
  switch (kind) {
    case TarEntryKind::Directory:
      return S_ISDIR(status.st_mode) ? std::nullopt : std::optional(ErrorName::NotDir);
    case TarEntryKind::SymbolicLink:
      return S_ISLNK(status.st_mode) ? std::nullopt : std::optional(ErrorName::NotLink);
    case TarEntryKind::RegularFile:
      if (S_ISREG(status.st_mode)) return std::nullopt;
      return S_ISDIR(status.st_mode) ? ErrorName::IsDir : ErrorName::SymLinkLoop;
  }
  return ErrorName::Unexpected;
}

ToolOutcome changedAfterUnpacking(std::string_view name, ErrorName error) {
  return failedWith(escapedForLine(name) +
                        ": changed after it was unpacked, before it was put in place; "
                        "nothing was extracted",
                    error);
}

// Every entry of the held app checked to be of the kind the archive made,
// and, when times holds them for the very entries of the listing (the
// headers read alike to the launcher's reader, entry by entry), its time
// set from its header; deepest first, so that nothing made in a folder
// after its time is set changes it. Each entry is reached from the app's
// own handle, one component at a time, no link followed, and its time set
// relative to its parent's handle: a folder swapped for a link cannot lead
// outside. Counts the times set in restored.
ToolOutcome restoreTimes(int app, std::string_view appName, const Result<std::vector<EntryTime>>& times,
                         const ArchiveListing& listing, Diagnostics& diagnostics, size_t& restored) {
  bool alike = times && times->size() == listing.entries.size();
  for (size_t i = 0; alike && i < listing.entries.size(); ++i) alike = (*times)[i].name == listing.entries[i].name;
  if (!alike) {
    diagnostics.warn(
        times ? std::string("no modification time restored: the archive's headers do not read as the "
                            "launcher's reader reads them")
              : withError("no modification time restored: the archive's headers cannot be read", times.error()));
  }
  ParentFolders parents(app);
  size_t failures = 0;
  std::string firstFailure;
  const std::string inside = std::string(appName) + "/";
  for (size_t i = listing.entries.size(); i-- > 0;) {
    const ListedEntry& entry = listing.entries[i];
    // As the launcher made it.
    const std::string made = nameAsMade(entry.name);
    std::string_view name = made;
    if (name.empty()) continue;
    const bool timed = alike && (*times)[i].modified.has_value();
    const uint64_t modified = timed ? *(*times)[i].modified : 0;
    Status set;
    if (name == appName) {
      auto status = fileStatus(app);
      if (!status) return changedAfterUnpacking(name, status.error());
      if (auto differs = kindDiffers(entry.kind, *status)) return changedAfterUnpacking(name, *differs);
      if (timed) set = setModificationTimeOf(app, modified);
    } else {
      std::string_view relative = name.substr(inside.size());
      size_t slash = relative.rfind('/');
      std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
      std::string_view leaf = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
      auto folder = parents.open(parent);
      if (!folder) return changedAfterUnpacking(name, folder.error());
      auto status = pathStatusAt(*folder, leaf, false);
      if (!status) return changedAfterUnpacking(name, status.error());
      if (auto differs = kindDiffers(entry.kind, *status)) return changedAfterUnpacking(name, *differs);
      if (timed) set = setModificationTimeAt(*folder, leaf, modified);
    }
    if (!timed) continue;
    if (set) {
      ++restored;
    } else if (failures++ == 0) {
      firstFailure = withError(escapedForLine(entry.name), set.error());
    }
  }
  if (failures > 0) {
    diagnostics.warn(std::to_string(failures) + " modification time" + (failures == 1 ? "" : "s") +
                     " could not be restored, the first of " + firstFailure);
  }
  return {};
}

bool sameInode(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether the held folder still has its name in the held DIR: one renamed
// away and replaced there is no longer this run's to remove by that name.
bool workingFolderInPlace(const HeldFolders& held) {
  auto own = fileStatus(held.working.get());
  auto named = pathStatusAt(held.dir.get(), held.workingName, false);
  return own && named && sameInode(*own, *named);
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
// claimed first as an empty folder that the rename replaces. Everything is
// done from the held folders, never from a path through the working folder,
// and the app that arrives is checked to be the one unpacked.
ToolOutcome placeApp(HeldFolders& held, const std::string& folder, const std::string& dir, const StageRun& run,
                     Diagnostics& diagnostics, ExtractedApp& extracted) {
  std::string workspacePath = unpackWorkspaceIn(folder);
  std::string_view workspaceName = workspacePath;
  workspaceName.remove_prefix(folder.size() + 1);
  auto workspace = openDirectoryAt(held.working.get(), workspaceName, false);
  if (!workspace) return changedAfterUnpacking(workspaceName, workspace.error());
  held.workspace = std::move(*workspace);
  std::string_view tarName = run.tarPath;
  if (!tarName.starts_with(workspacePath + "/"))
    return fatal(ErrorName::Unexpected, "the tar file is not in the workspace");
  tarName.remove_prefix(workspacePath.size() + 1);

  ArchiveListing listing = readArchive(held.workspace.get(), tarName);
  if (!listing.outcome) return failedWith("the archive cannot be read back", listing.outcome.error());
  auto app = topLevelApp(listing);
  if (!app) {
    return fatal(ErrorName::BadPathName,
                 "the payload holds no single app: every entry, named as the launcher makes it, must be a folder "
                 "named *.app or lie in it");
  }
  extracted.entries = listing.entries.size();
  auto opened = openDirectoryAt(held.workspace.get(), *app, false);
  if (!opened) return changedAfterUnpacking(*app, opened.error());
  held.app = std::move(*opened);
  // As verify judges the unpacked app: what a first start would pass over
  // is no app to hand out.
  if (auto why = notABundleToInstall(held.app.get())) {
    return fatal(ErrorName::FileNotFound,
                 "the payload's " + escapedForLine(*app) + " is no app a first start installs: " + *why);
  }
  auto times = readEntryTimes(held.workspace.get(), tarName);
  if (ToolOutcome checked = restoreTimes(held.app.get(), *app, times, listing, diagnostics, extracted.timesRestored);
      !checked) {
    return checked;
  }
  if (pendingInterruption() != 0) return fatal(ErrorName::OperationAborted, {});
  if (!workingFolderInPlace(held)) {
    return fatal(ErrorName::Unexpected, escapedForLine(folder) +
                                            ": the working folder was moved or replaced after the app was "
                                            "unpacked; nothing was extracted");
  }

  std::string target = dir + "/" + *app;
  if (Status claimed = makeDirectoryAt(held.dir.get(), *app, 0700); !claimed) {
    if (claimed.error() == ErrorName::PathAlreadyExists) {
      diagnostics.refuse(escapedForLine(target) +
                         ": already exists; nothing there is touched: move it away or "
                         "name another DIR");
      return fatal(ErrorName::PathAlreadyExists, "nothing was written");
    }
    return failedWith(escapedForLine(target) + ": cannot be made", claimed.error());
  }
  auto unpacked = fileStatus(held.app.get());
  auto named = pathStatusAt(held.workspace.get(), *app, false);
  if (!unpacked || !named || !sameInode(*unpacked, *named)) {
    (void)removeAt(held.dir.get(), *app, true);
    return changedAfterUnpacking(*app, unpacked ? (named ? ErrorName::Unexpected : named.error()) : unpacked.error());
  }
  if (Status renamed = renameAt(held.workspace.get(), *app, held.dir.get(), *app); !renamed) {
    (void)removeAt(held.dir.get(), *app, true);
    return failedWith(escapedForLine(target) + ": the app cannot be moved there", renamed.error());
  }
  // What arrived must be the tree this run unpacked and checked.
  auto arrived = pathStatusAt(held.dir.get(), *app, false);
  if (!arrived || !sameInode(*unpacked, *arrived)) {
    return failedWith(escapedForLine(target) + ": is not the app this run unpacked; it is left as it is",
                      arrived ? ErrorName::Unexpected : arrived.error());
  }
  // A rename may count as a change of the folder moved.
  if (extracted.timesRestored > 0 && times->front().modified) {
    (void)setModificationTimeOf(held.app.get(), *times->front().modified);
  }
  extracted.app = target;
  return {};
}

// The working folder held: the handle its lock holds, or, where the volume
// keeps no locks, one opened now; either way the folder named in the held
// DIR.
Status holdWorkingFolder(HeldFolders& held, const HiddenSibling& working) {
  std::string_view name = working.path;
  name.remove_prefix(name.rfind('/') + 1);
  held.workingName = std::string(name);
  auto handle =
      working.lock.get() >= 0 ? duplicateHandle(working.lock.get()) : openDirectoryAt(held.dir.get(), name, false);
  if (!handle) return handle.failure();
  auto own = fileStatus(handle->get());
  auto named = pathStatusAt(held.dir.get(), name, false);
  if (!own) return own.failure();
  if (!named) return named.failure();
  if (!sameInode(*own, *named)) return Failure{ErrorName::Unexpected};
  held.working = std::move(*handle);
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
  HeldFolders held;
  auto dirHandle = openDirectoryAt(kCurrentDirectory, dir, true);
  if (!dirHandle) return failedWith(dir + ": the folder to extract into cannot be opened", dirHandle.error());
  held.dir = std::move(*dirHandle);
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
  Status heldFolder = holdWorkingFolder(held, *working);
  StageRun run;
  ToolOutcome unpacked = heldFolder ? unpackInChild(allocator, extracted.payload, folder, run) : ToolOutcome();
  for (const std::string& warning : run.warnings) {
    diagnostics.warn("the launcher warns while unpacking: Warning: " + escapedForLine(warning));
  }
  ToolOutcome outcome;
  if (!heldFolder) {
    outcome = failedWith(escapedForLine(folder) + ": the working folder changed as it was made", heldFolder.error());
  } else if (!unpacked) {
    if (unpacked.failure().name != ErrorName::OperationAborted) outcome = unpacked;
  } else {
    report.note("unpacked: decompressed and extracted by the launcher's own stages");
    outcome = placeApp(held, folder, dir, run, diagnostics, extracted);
  }
  // Removed by its name only while the name is still this run's folder's.
  bool removed = false;
  if (held.working.get() < 0 || workingFolderInPlace(held)) {
    removed = removeTemporaryFolder(folder);
  } else {
    diagnostics.warn(escapedForLine(folder) +
                     ": is no longer the working folder this run made, so it is left as it is");
  }
  if (outcome && extracted.app.empty()) outcome = fatal(ErrorName::OperationAborted, {});
  if (int signal = pendingInterruption(); signal != 0 && extracted.app.empty()) {
    return fatal(ErrorName::OperationAborted,
                 interruptedMessage(kInterruptibleExtract, signal, removed, {}, "nothing was written"));
  }
  return outcome;
}

}  // namespace harrowmint::pack
