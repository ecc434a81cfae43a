#include "pack/payload_listing.h"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/process_calls.h"
#include "pack/console.h"
#include "pack/launcher_stages.h"
#include "pack/name_encoding.h"
#include "pack/special_files.h"
#include "unpack/decompress_payload.h"

namespace harrowmint::pack {

namespace {
std::string_view kindName(TarEntryKind kind) {
  switch (kind) {
    case TarEntryKind::RegularFile:
      return "file";
    case TarEntryKind::Directory:
      return "directory";
    case TarEntryKind::SymbolicLink:
      return "symlink";
  }
  return "file";
}

// Pads to at least four digits: 0644 gives "0644", 04755 gives "4755". A 32-bit value has at most
// 11 octal digits, which fit the buffer with the closing NUL.
std::string octalMode(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// A name or target as a JSON member: the string, or null beside the bytes.
std::string jsonBytesMember(std::string_view key, std::string_view bytes) {
  // The key goes in unescaped, so it has to be plain text like the literals passed below. Bytes
  // that are not UTF-8 under "target" give "target": null, "target_base64": "..."; the caller puts
  // the commas between members.
  std::string member = std::string("\"").append(key).append("\": ");
  if (isWellFormedUtf8(bytes)) return member + jsonString(bytes);
  return member + "null, \"" + std::string(key) + "_base64\": \"" + base64(bytes) + "\"";
}

std::string sizeText(uint64_t bytes, bool human) { return human ? formatBytes(bytes) : std::to_string(bytes); }

}  // namespace

std::string formatListedEntry(const ListedEntry& entry, bool human) {
  // Holds the fixed columns only; the name is appended afterwards, so the buffer does not limit
  // its length. With plain byte counts the columns take at most 9 + 1 + 11 + 1 + 20 + 2 = 44
  // characters.
  char head[64];
  std::snprintf(head, sizeof head, "%-9s %4s %12s  ", std::string(kindName(entry.kind)).c_str(),
                entry.kind == TarEntryKind::RegularFile ? octalMode(entry.mode).c_str() : "-",
                sizeText(entry.size, human).c_str());
  std::string out = head + escapedForLine(entry.name);
  // The size, not the target string, decides which text follows: a link of size 0 gets the note
  // instead of an arrow.
  if (entry.kind == TarEntryKind::SymbolicLink) {
    out += entry.size == 0 ? std::string(" -> (no target: the launcher skips this link)")
                           : " -> " + escapedForLine(entry.target);
  }
  return out + "\n";
}

std::string formatListing(const std::vector<ListedEntry>& entries, bool human) {
  std::string out;
  for (const ListedEntry& entry : entries) out += formatListedEntry(entry, human);
  return out;
}

std::string formatTotals(const std::vector<ListedEntry>& entries, uint64_t tarBytes, uint64_t payloadBytes,
                         bool human) {
  uint64_t content = 0;
  for (const ListedEntry& entry : entries) content += entry.size;
  char ratio[32] = "-";
  // An empty payload keeps the "-" instead of dividing by zero; 1000 bytes of tar from a payload
  // of 400 give "2.50".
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
    // The comma goes before each entry but the first, so none trails the last, which JSON does not
    // allow.
    out += i == 0 ? "\n    " : ",\n    ";
    out += "{\"kind\": \"" + std::string(kindName(entry.kind)) + "\", \"mode\": ";
    out += entry.kind == TarEntryKind::RegularFile ? std::string("\"").append(octalMode(entry.mode)).append("\"")
                                                   : std::string("null");
    out += ", \"size\": " + std::to_string(entry.size) + ", " + jsonBytesMember("name", entry.name) + ", ";
    out += entry.kind == TarEntryKind::SymbolicLink ? jsonBytesMember("target", entry.target)
                                                    : std::string("\"target\": null");
    out += "}";
  }
  out += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

ToolOutcome listPayload(Allocator& allocator, std::string_view input, const ListOptions& options,
                        char* const* environment) {
  auto status = pathStatusAt(kCurrentDirectory, input, true);
  if (!status) return failedWith(std::string(input) + ": cannot be read", status.error());
  std::string payload(input);
  if (S_ISDIR(status->st_mode)) {
    auto found = bundlePayloadPath(allocator, input);
    if (!found) {
      return failedWith(std::string(input) + ": no payload (.zst) in Contents/Resources", found.error());
    }
    payload = *found;
  } else if (!payload.ends_with(".zst") ||
             std::string_view(payload).substr(payload.rfind('/') + 1).starts_with(".zst")) {
    return ToolFailure{ErrorName::InvalidArgument, std::string(input) + ": a payload's name ends in .zst"};
  }

  if (auto special = notARegularFile(payload)) {
    return ToolFailure{ErrorName::NotSupported, payload + ": " + *special + "; a payload is a regular file"};
  }
  removeAbandonedTemporaryFolders(environment);
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, payload);
  if (!opened) {
    return ToolFailure{opened.error(), payload + ": the launcher cannot decompress it: " + errorText(opened.error())};
  }
  auto channel = makeCloseOnExecPipe();
  if (!channel) {
    return failedWith(payload + ": cannot be decompressed", channel.error());
  }
  FileHandle tarRead(std::move(channel->readEnd));

  // The launcher's stage decodes on a thread of its own into the pipe, and
  // the entries are printed as they arrive, so that a reader that goes away
  // (list | head) stops the decoding at once: the pipe is closed, and the
  // stage's next write fails.
  Result<uint64_t> decoded = Failure{ErrorName::Unexpected};
  std::thread decoder(
      [&allocator, &decoded, payload = std::move(*opened), tarWrite = std::move(channel->writeEnd)]() mutable {
        PayloadResources resources;
        resources.payload = std::move(payload);
        FileHandle output(std::move(tarWrite));
        decoded = decompressPayloadInto(allocator, resources, output.get());
        releasePayloadResources(allocator, resources);
      });

  ArchiveListing listing;
  bool outputGone = false;
  TarReader reader(tarRead.get());
  for (;;) {
    NextEntry next = readListedEntry(reader);
    if (next.entry) {
      listing.entries.push_back(std::move(*next.entry));
      if (!options.json && !writeOutput(formatListedEntry(listing.entries.back(), options.human))) {
        outputGone = true;
        break;
      }
    }
    if (!next.outcome) listing.outcome = next.outcome;
    if (!next.entry || !next.outcome) break;
  }
  if (!outputGone) {
    // The rest of the tar, so that the stage reaches the end of the payload
    // and its checks.
    char rest[4096];
    for (;;) {
      auto got = readSome(tarRead.get(), std::span<char>(rest, sizeof rest));
      if (!got || *got == 0) break;
    }
  }
  tarRead.close();
  decoder.join();
  if (outputGone) return {};
  if (!decoded) {
    return ToolFailure{decoded.error(), payload + ": the launcher cannot decompress it: " + errorText(decoded.error())};
  }
  if (options.json) {
    // Frame headers are read only once the launcher's stage has accepted
    // the payload, so its verdict comes first.
    auto framesFile = openForReadingWithoutWaiting(kCurrentDirectory, payload);
    if (!framesFile) {
      return ToolFailure{framesFile.error(),
                         payload + ": its frame headers cannot be read: " + errorText(framesFile.error())};
    }
    FileHandle file(std::move(*framesFile));
    Result<PayloadFrames> frames = readPayloadFrames(file.get());
    if (!frames) {
      return ToolFailure{frames.error(), payload + ": its frame headers cannot be read: " + errorText(frames.error())};
    }
    (void)writeOutput(formatListingJson(listing.entries, *frames));
  } else {
    auto payloadStatus = pathStatusAt(kCurrentDirectory, payload, true);
    // Totals of a listing the reader gave up on would pass for the archive's.
    if (options.totals && listing.outcome && payloadStatus) {
      (void)writeOutput(
          formatTotals(listing.entries, *decoded, static_cast<uint64_t>(payloadStatus->st_size), options.human));
    }
  }
  if (!listing.outcome) {
    return ToolFailure{listing.outcome.error(), payload + ": the launcher's reader stops after " +
                                                    std::to_string(listing.entries.size()) +
                                                    " entries: " + errorText(listing.outcome.error())};
  }
  return {};
}

}  // namespace harrowmint::pack
