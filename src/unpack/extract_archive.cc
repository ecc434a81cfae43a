#include "unpack/extract_archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/make_path.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/timestamp.h"
#include "unpack/entry_path_guard.h"
#include "unpack/tar_reader.h"

namespace harrowmint {

namespace {
struct Extraction {
  int workspace;
  TarReader& reader;
  EntryPathGuard& guard;
  RunReport& report;
  // The tar file being read: its name at the top of the workspace, and its
  // identity on disk.
  std::string_view tarFileName;
  struct stat tarFile;
  // The error of the first link that could not be made.
  std::optional<ErrorName> linkFailure;
};

// An entry named like the tar file would be made over the file being read:
// a regular file would truncate it (O_TRUNC), a link would replace it, and
// when the reader's window then ends on a header boundary every later entry
// is silently lost. The names are compared as macOS volumes compare them by
// default, ignoring case; a top-level entry of any kind that would replace
// the tar file under a name the volume folds otherwise (other letters' case,
// Unicode normalisation) is caught by the identity of what it would replace,
// which needs no table of the volume's folding rules.
Status refuseTheTarFile(const Extraction& run) {
  if (equalsIgnoringAsciiCase(run.guard.checkedName(), run.tarFileName)) {
    return Failure{ErrorName::PathAlreadyExists};
  }
  if (run.guard.checkedComponents() != 1) return {};
  // Only a name that holds nothing cannot be the tar file; a look that fails
  // otherwise says nothing, and the entry must not be made on it.
  auto existing = pathStatusAt(run.workspace, run.guard.checkedName(), /*followLast=*/false);
  if (!existing) {
    if (existing.error() == ErrorName::FileNotFound) return {};
    return existing.failure();
  }
  if (existing->st_dev == run.tarFile.st_dev && existing->st_ino == run.tarFile.st_ino) {
    return Failure{ErrorName::PathAlreadyExists};
  }
  return {};
}

// Directories the guard already knows to be real need no make-path call:
// it could only find them present.
Status makeParent(Extraction& run, std::string_view fullName, const GuardedName& guarded) {
  if (auto parent = parentPath(fullName); parent && !guarded.parentKnown) {
    if (auto made = makePath(run.workspace, *parent); !made) return made;
  }
  run.guard.rememberParent();
  return {};
}

Status extractDirectory(Extraction& run, const TarEntry& entry) {
  std::string_view name = entry.fullName();
  if (name.empty()) return {};
  auto guarded = run.guard.check(name, TarEntryKind::Directory);
  if (!guarded) return guarded.failure();
  if (auto refused = refuseTheTarFile(run); !refused) return refused;
  if (!guarded->wholeKnown) {
    if (auto made = makePath(run.workspace, name); !made) return made;
  }
  run.guard.rememberWhole();
  return {};
}

Status extractRegularFile(Extraction& run, const TarEntry& entry) {
  std::string_view name = entry.fullName();
  auto guarded = run.guard.check(name, TarEntryKind::RegularFile);
  if (!guarded) return guarded.failure();
  if (auto refused = refuseTheTarFile(run); !refused) return refused;
  if (auto made = makeParent(run, name, *guarded); !made) return made;
  // Not following a last component that is a link keeps the data from being
  // written wherever such a link points; the guard leaves that check to here.
  auto opened = openAt(run.workspace, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NOFOLLOW,
                       static_cast<mode_t>(entry.mode));
  if (!opened) {
    if (opened.error() == ErrorName::SymLinkLoop) return Failure{ErrorName::BadPathName};
    return opened.failure();
  }
  FileHandle output(std::move(*opened));
  return run.reader.copyData([fd = output.get()](std::string_view piece) { return writeAll(fd, piece); });
}

Status extractSymbolicLink(Extraction& run, const TarEntry& entry) {
  // A link without a target is not made at all.
  if (entry.size == 0) return {};
  std::string_view name = entry.fullName();
  auto guarded = run.guard.check(name, TarEntryKind::SymbolicLink);
  if (!guarded) return guarded.failure();
  if (auto refused = refuseTheTarFile(run); !refused) return refused;
  LinkTargetBuffer buffer;
  auto target = run.reader.readLinkTarget(buffer);
  if (!target) return target.failure();
  if (auto made = makeParent(run, name, *guarded); !made) return made;

  Status linked = symlinkAt(*target, run.workspace, name);
  if (!linked) {
    // Whatever holds the path is replaced; a directory stays and fails again.
    static_cast<void>(removeAt(run.workspace, name, /*directory=*/false));
    linked = symlinkAt(*target, run.workspace, name);
  }
  if (!linked) {
    // The rest is still made, so that the warnings name every such link;
    // but a bundle without one of its links is broken (a framework without
    // Versions/Current, a broken signature), so the stage fails at its end.
    run.report.symlinkNotMade(name, *target, linked.error());
    if (!run.linkFailure) run.linkFailure = linked.error();
  }
  return {};
}
}  // namespace

Status extractArchive(std::string_view workspacePath, std::string_view tarPath, ExtractionHandles& handles,
                      RunReport& report) {
  Timestamp started = currentTimestamp();
  auto workspace = openDirectoryAt(kCurrentDirectory, workspacePath, /*followLast=*/true);
  if (!workspace) return workspace.failure();
  handles.workspace = std::move(*workspace);
  auto tar = openForReading(kCurrentDirectory, tarPath);
  if (!tar) return tar.failure();
  handles.tarFile = std::move(*tar);

  TarReader reader(handles.tarFile.get());
  EntryPathGuard guard(handles.workspace.get());
  // Without the tar file's identity no entry could be told from it.
  auto tarStatus = fileStatus(handles.tarFile.get());
  if (!tarStatus) return tarStatus.failure();
  Extraction run{handles.workspace.get(), reader, guard, report, lastComponent(tarPath), *tarStatus, std::nullopt};
  for (;;) {
    auto next = reader.nextEntry();
    if (!next) return next.failure();
    if (!next->has_value()) break;
    const TarEntry& entry = **next;
    Status made;
    switch (entry.kind) {
      case TarEntryKind::Directory:
        made = extractDirectory(run, entry);
        break;
      case TarEntryKind::RegularFile:
        made = extractRegularFile(run, entry);
        break;
      case TarEntryKind::SymbolicLink:
        made = extractSymbolicLink(run, entry);
        break;
    }
    if (!made) return made;
  }
  report.untarred(currentTimestamp() - started);
  if (run.linkFailure) return Failure{*run.linkFailure};
  return {};
}

}  // namespace harrowmint
