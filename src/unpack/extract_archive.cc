#include "unpack/extract_archive.h"

#include <fcntl.h>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/make_path.h"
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
  UnpackReport& report;
};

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
  auto guarded = run.guard.check(name, GuardedEntryKind::Directory);
  if (!guarded) return guarded.failure();
  if (!guarded->wholeKnown) {
    if (auto made = makePath(run.workspace, name); !made) return made;
  }
  run.guard.rememberWhole();
  return {};
}

Status extractRegularFile(Extraction& run, const TarEntry& entry) {
  std::string_view name = entry.fullName();
  auto guarded = run.guard.check(name, GuardedEntryKind::RegularFile);
  if (!guarded) return guarded.failure();
  if (auto made = makeParent(run, name, *guarded); !made) return made;
  // Not following a last component that is a link keeps the data from being
  // written wherever such a link points; the guard leaves that check to here.
  auto opened = openAt(run.workspace, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NOFOLLOW,
                       static_cast<mode_t>(entry.mode));
  if (!opened) {
    if (opened.error() == ErrorName::SymLinkLoop) return Failure{ErrorName::BadPathName};
    return opened.failure();
  }
  FileHandle output(*opened);
  return run.reader.copyData([fd = output.get()](std::string_view piece) { return writeAll(fd, piece); });
}

Status extractSymbolicLink(Extraction& run, const TarEntry& entry) {
  // A link without a target is not made at all.
  if (entry.size == 0) return {};
  std::string_view name = entry.fullName();
  auto guarded = run.guard.check(name, GuardedEntryKind::SymbolicLink);
  if (!guarded) return guarded.failure();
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
  if (!linked) run.report.symlinkNotMade(name, *target, linked.error());
  return {};
}
}  // namespace

Status extractArchive(std::string_view workspacePath, std::string_view tarPath, UnpackReport& report) {
  Timestamp started = currentTimestamp();
  // Both handles stay open for the rest of the run.
  auto workspace = openDirectoryAt(kCurrentDirectory, workspacePath, /*followLast=*/true);
  if (!workspace) return workspace.failure();
  auto tar = openForReading(kCurrentDirectory, tarPath);
  if (!tar) return tar.failure();

  TarReader reader(*tar);
  EntryPathGuard guard(*workspace);
  Extraction run{*workspace, reader, guard, report};
  for (;;) {
    auto next = reader.nextEntry();
    if (!next) return next.failure();
    if (!next->has_value()) break;
    const TarEntry& entry = **next;
    Status made;
    switch (entry.kind) {
      case TarEntryKind::Directory: made = extractDirectory(run, entry); break;
      case TarEntryKind::RegularFile: made = extractRegularFile(run, entry); break;
      case TarEntryKind::SymbolicLink: made = extractSymbolicLink(run, entry); break;
    }
    if (!made) return made;
  }
  report.untarred(currentTimestamp() - started);
  return {};
}

}  // namespace harrowmint
