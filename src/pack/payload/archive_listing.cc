#include "pack/payload/archive_listing.h"

#include <optional>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"

namespace harrowmint::pack {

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

}  // namespace harrowmint::pack
