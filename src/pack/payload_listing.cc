#include "pack/payload_listing.h"

#include <sys/stat.h>

#include <cstdio>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/filename_from_extension.h"
#include "pack/console.h"
#include "pack/launcher_stages.h"
#include "pack/name_encoding.h"
#include "pack/special_files.h"

namespace harrowmint::pack {

namespace {
std::string_view kindName(TarEntryKind kind) {
  switch (kind) {
    case TarEntryKind::RegularFile: return "file";
    case TarEntryKind::Directory: return "directory";
    case TarEntryKind::SymbolicLink: return "symlink";
  }
  return "file";
}

std::string octalMode(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// A name or target as a JSON member: the string, or null beside the bytes.
std::string jsonBytesMember(std::string_view key, std::string_view bytes) {
  std::string member = "\"" + std::string(key) + "\": ";
  if (isWellFormedUtf8(bytes)) return member + jsonString(bytes);
  return member + "null, \"" + std::string(key) + "_base64\": \"" + base64(bytes) + "\"";
}

std::string sizeText(uint64_t bytes, bool human) {
  return human ? formatBytes(bytes) : std::to_string(bytes);
}
}  // namespace

ArchiveListing readArchive(std::string_view tarPath) {
  ArchiveListing listing;
  auto opened = openForReading(kCurrentDirectory, tarPath);
  if (!opened) {
    listing.outcome = opened.failure();
    return listing;
  }
  FileHandle file(std::move(*opened));
  TarReader reader(file.get());
  for (;;) {
    auto next = reader.nextEntry();
    if (!next) {
      listing.outcome = next.failure();
      break;
    }
    if (!next->has_value()) break;
    const TarEntry& entry = **next;
    ListedEntry listed{entry.kind, entry.mode, entry.size, std::string(entry.fullName()), {}};
    // A file's data is left to the reader, which passes over it on the next
    // call; only a link's target is listed.
    Status consumed;
    if (entry.kind == TarEntryKind::SymbolicLink && entry.size > 0) {
      LinkTargetBuffer buffer;
      auto target = reader.readLinkTarget(buffer);
      if (target) listed.target = std::string(*target);
      else consumed = target.failure();
    }
    listing.entries.push_back(std::move(listed));
    if (!consumed) {
      listing.outcome = consumed;
      break;
    }
  }
  return listing;
}

Result<std::string> bundlePayloadPath(Allocator& allocator, std::string_view bundle) {
  std::string resources = std::string(bundle) + "/Contents/Resources";
  auto name = getFilenameFromExtension(allocator, resources, ".zst");
  if (!name) return name.failure();
  return resources + "/" + std::string(*name);
}

std::string formatListing(const std::vector<ListedEntry>& entries, bool human) {
  std::string out;
  for (const ListedEntry& entry : entries) {
    char head[64];
    std::snprintf(head, sizeof head, "%-9s %4s %12s  ", std::string(kindName(entry.kind)).c_str(),
                  entry.kind == TarEntryKind::RegularFile ? octalMode(entry.mode).c_str() : "-",
                  sizeText(entry.size, human).c_str());
    out += head + escapedForLine(entry.name);
    if (entry.kind == TarEntryKind::SymbolicLink) {
      out += entry.size == 0 ? std::string(" -> (no target: the launcher skips this link)")
                             : " -> " + escapedForLine(entry.target);
    }
    out += "\n";
  }
  return out;
}

std::string formatTotals(const std::vector<ListedEntry>& entries, uint64_t tarBytes, uint64_t payloadBytes,
                         bool human) {
  uint64_t content = 0;
  for (const ListedEntry& entry : entries) content += entry.size;
  char ratio[32] = "-";
  if (payloadBytes > 0) {
    std::snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(tarBytes) / static_cast<double>(payloadBytes));
  }
  std::string unit = human ? "" : " bytes";
  return "total: " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
         sizeText(content, human) + unit + " of content, " + sizeText(tarBytes, human) + unit + " of tar, payload " +
         sizeText(payloadBytes, human) + unit + ", ratio " + ratio + "\n";
}

std::string formatListingJson(const std::vector<ListedEntry>& entries, const PayloadFrames& frames) {
  std::string out = "{\n  \"payload\": {\"compressed_size\": " + std::to_string(frames.compressedBytes) +
                    ", \"frames\": " + std::to_string(frames.frames) +
                    ", \"skippable_frames\": " + std::to_string(frames.skippableFrames) +
                    ", \"window_size\": " + std::to_string(frames.windowBytes) + ", \"content_size\": " +
                    (frames.contentBytes ? std::to_string(*frames.contentBytes) : std::string("null")) +
                    ", \"checksums\": " + (frames.checksums ? "true" : "false") + "},\n  \"entries\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ListedEntry& entry = entries[i];
    out += i == 0 ? "\n    " : ",\n    ";
    out += "{\"kind\": \"" + std::string(kindName(entry.kind)) + "\", \"mode\": ";
    out += entry.kind == TarEntryKind::RegularFile ? "\"" + octalMode(entry.mode) + "\"" : std::string("null");
    out += ", \"size\": " + std::to_string(entry.size) + ", " + jsonBytesMember("name", entry.name) + ", ";
    out += entry.kind == TarEntryKind::SymbolicLink ? jsonBytesMember("target", entry.target)
                                                   : std::string("\"target\": null");
    out += "}";
  }
  out += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

ToolOutcome listPayload(Allocator& allocator, std::string_view input, const ListOptions& options) {
  auto named = [](ErrorName error) { return std::string(errorNameText(error)); };
  auto status = pathStatusAt(kCurrentDirectory, input, true);
  if (!status) return ToolFailure{status.error(), std::string(input) + ": cannot be read (" + named(status.error()) + ")"};
  std::string payload(input);
  if (S_ISDIR(status->st_mode)) {
    auto found = bundlePayloadPath(allocator, input);
    if (!found) {
      return ToolFailure{found.error(), std::string(input) + ": no payload (.zst) in Contents/Resources (" +
                                            named(found.error()) + ")"};
    }
    payload = *found;
  } else if (!payload.ends_with(".zst") || std::string_view(payload).substr(payload.rfind('/') + 1).starts_with(".zst")) {
    return ToolFailure{ErrorName::InvalidArgument, std::string(input) + ": a payload's name ends in .zst"};
  }

  if (auto special = notARegularFile(payload)) {
    return ToolFailure{ErrorName::NotSupported, payload + ": " + *special + "; a payload is a regular file"};
  }
  auto folder = makeTemporaryFolder("list");
  if (!folder) return ToolFailure{folder.error(), "cannot make a temporary folder (" + named(folder.error()) + ")"};
  StageRun run;
  Status outcome = runUnpackStages(allocator, payload, *folder, false, run);
  if (!outcome) {
    removeTemporaryFolder(*folder);
    return ToolFailure{outcome.error(), payload + ": the launcher cannot decompress it: " + named(outcome.error())};
  }
  ArchiveListing listing = readArchive(run.tarPath);
  auto tarStatus = pathStatusAt(kCurrentDirectory, run.tarPath, false);
  removeTemporaryFolder(*folder);
  if (options.json) {
    // Frame headers are read only once the launcher's stage has accepted
    // the payload, so its verdict comes first.
    auto opened = openForReadingWithoutWaiting(kCurrentDirectory, payload);
    if (!opened) {
      return ToolFailure{opened.error(), payload + ": its frame headers cannot be read: " + named(opened.error())};
    }
    FileHandle file(std::move(*opened));
    Result<PayloadFrames> frames = readPayloadFrames(file.get());
    if (!frames) {
      return ToolFailure{frames.error(), payload + ": its frame headers cannot be read: " + named(frames.error())};
    }
    (void)writeAll(1, formatListingJson(listing.entries, *frames));
  } else {
    std::string text = formatListing(listing.entries, options.human);
    auto payloadStatus = pathStatusAt(kCurrentDirectory, payload, true);
    // Totals of a listing the reader gave up on would pass for the archive's.
    if (options.totals && listing.outcome && tarStatus && payloadStatus) {
      text += formatTotals(listing.entries, static_cast<uint64_t>(tarStatus->st_size),
                           static_cast<uint64_t>(payloadStatus->st_size), options.human);
    }
    (void)writeAll(1, text);
  }
  if (!listing.outcome) {
    return ToolFailure{listing.outcome.error(), payload + ": the launcher's reader stops after " +
                                                    std::to_string(listing.entries.size()) +
                                                    " entries: " + named(listing.outcome.error())};
  }
  return {};
}

}  // namespace harrowmint::pack
