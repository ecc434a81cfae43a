/*
 * Lists a payload by decompressing it as a stream. listPayload resolves the input to one payload
 * file, then a decoder thread writes the tar into a pipe while the calling thread parses entries
 * from the other end. Text lines go out as the entries arrive; JSON and totals wait until the
 * decoder has accepted the payload. The two threads share the pipe and the decoder's result, which
 * is read only after the join. The format functions just build strings; output happens in
 * listPayload and tellTheRest.
 */
#include "pack/readback/payload_listing.h"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/path_rules.h"
#include "launcher/base/process_calls.h"
#include "pack/bundle/bundle_layout.h"
#include "pack/report/byte_sizes.h"
#include "pack/report/json_writer.h"
#include "pack/report/name_encoding.h"
#include "pack/system/temporary_folder.h"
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

// At least four digits: mode 0644 gives "0644" and 04755 gives "4755". The largest uint32_t takes
// 11 octal digits, so 16 bytes hold it.
std::string octalMode(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

std::string sizeText(uint64_t bytes, bool human) { return human ? formatBytes(bytes) : std::to_string(bytes); }

}  // namespace

// The columns of the head have minimum widths: 9 is the length of "directory", and a longer mode
// or size pushes the name to the right. The name is joined on afterwards, so its length is not
// bound by the 64-byte buffer.
std::string formatListedEntry(const ListedEntry& entry, bool human) {
  char head[64];
  std::snprintf(head, sizeof head, "%-9s %4s %12s  ", std::string(kindName(entry.kind)).c_str(),
                entry.kind == TarEntryKind::RegularFile ? octalMode(entry.mode).c_str() : "-",
                sizeText(entry.size, human).c_str());
  std::string out = head + escapedForLine(entry.name);
  if (entry.kind == TarEntryKind::SymbolicLink) {
    // A link's target is the entry's data, so size 0 means there is none to show.
    out += entry.size == 0 ? std::string(" -> (no target: the launcher skips this link)")
                           : " -> " + escapedForLine(entry.target);
  }
  return out + "\n";
}

std::string formatTotals(const std::vector<ListedEntry>& entries, uint64_t tarBytes, uint64_t payloadBytes,
                         bool human) {
  uint64_t content = 0;
  for (const ListedEntry& entry : entries) content += entry.size;
  // The dash stays for an empty payload file, where the ratio would divide by zero. 3000 bytes of
  // tar over 1200 of payload give "2.50".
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
  JsonValue payload = JsonValue::object();
  payload.add("compressed_size", JsonValue::of(frames.compressedBytes))
      .add("frames", JsonValue::of(frames.frames))
      .add("skippable_frames", JsonValue::of(frames.skippableFrames))
      .add("window_size", JsonValue::of(frames.windowBytes))
      .add("content_size", frames.contentBytes ? JsonValue::of(*frames.contentBytes) : JsonValue::null())
      .add("checksums", JsonValue::of(frames.checksums));
  JsonValue listed = JsonValue::array();
  listed.itemLines = true;
  for (const ListedEntry& entry : entries) {
    JsonValue item = JsonValue::object();
    item.add("kind", JsonValue::of(kindName(entry.kind)))
        .add("mode", entry.kind == TarEntryKind::RegularFile ? JsonValue::of(octalMode(entry.mode)) : JsonValue::null())
        .add("size", JsonValue::of(entry.size));
    addBytesMember(item, "name", entry.name);
    if (entry.kind == TarEntryKind::SymbolicLink) {
      addBytesMember(item, "target", entry.target);
    } else {
      item.add("target", JsonValue::null());
    }
    listed.items.push_back(std::move(item));
  }
  JsonValue document = JsonValue::object();
  document.add("payload", std::move(payload)).add("entries", std::move(listed));
  return jsonDocument(document);
}

namespace {
// The payload that input names: a bundle's, or the file itself, a regular
// file named *.zst.
ToolOutcome findListedPayload(Allocator& allocator, std::string_view input, std::string& payload) {
  auto status = pathStatusAt(kCurrentDirectory, input, true);
  if (!status) return failedWith(std::string(input) + ": cannot be read", status.error());
  // A file input is already the answer; for a folder, findPayload is handed the same string to
  // fill in.
  payload = input;
  if (S_ISDIR(status->st_mode)) return findPayload(allocator, input, payload);
  if (!isPayloadName(lastComponent(payload))) {
    return fatal(ErrorName::InvalidArgument,
                 std::string(input) + ": a payload's name ends in " + std::string(kPayloadExtension));
  }
  if (auto problem = payloadFileProblem(payload)) return *problem;
  return {};
}

Problem undecompressed(const std::string& payload, ErrorName error) {
  return fatal(error, payload + ": the launcher cannot decompress it", Naming::AfterColon);
}

// Reads until the end or an error. An error needs no report here, because the decoder's own result
// decides whether the payload was good.
void drain(int tar) {
  char rest[4096];
  for (;;) {
    auto got = readSome(tar, std::span<char>(rest, sizeof rest));
    if (!got || *got == 0) break;
  }
}

// What follows the entries once the stage has accepted the payload: the
// JSON object, its frame headers read only now so that the stage's verdict
// comes first, or the totals.
ToolOutcome tellTheRest(const std::string& payload, const ArchiveListing& listing, uint64_t tarBytes,
                        const ListOptions& options, ToolReport& report) {
  if (options.json) {
    // Opened a second time, because the first descriptor went to the decoder thread.
    auto opened = openForReadingWithoutWaiting(kCurrentDirectory, payload);
    if (!opened) return fatal(opened.error(), payload + ": its frame headers cannot be read", Naming::AfterColon);
    FileHandle file(std::move(*opened));
    Result<PayloadFrames> frames = readPayloadFrames(file.get());
    if (!frames) return fatal(frames.error(), payload + ": its frame headers cannot be read", Naming::AfterColon);
    (void)report.output(formatListingJson(listing.entries, *frames));
    return {};
  }
  // A failed status only leaves the totals out; it does not fail the listing.
  auto payloadStatus = pathStatusAt(kCurrentDirectory, payload, true);
  // Totals of a listing the reader gave up on would pass for the archive's.
  if (options.totals && listing.outcome && payloadStatus) {
    (void)report.output(
        formatTotals(listing.entries, tarBytes, static_cast<uint64_t>(payloadStatus->st_size), options.human));
  }
  return {};
}
}  // namespace

ToolOutcome listPayload(Allocator& allocator, std::string_view input, const ListOptions& options,
                        char* const* environment, ToolReport& report) {
  std::string payload;
  if (ToolOutcome found = findListedPayload(allocator, input, payload); !found) return found;
  removeAbandonedTemporaryFolders(environment);
  auto opened = openForReadingWithoutWaiting(kCurrentDirectory, payload);
  if (!opened) return undecompressed(payload, opened.error());
  auto channel = makeCloseOnExecPipe();
  if (!channel) return failedWith(payload + ": cannot be decompressed", channel.error());
  FileHandle tarRead(std::move(channel->readEnd));

  // The launcher's stage decodes on a thread of its own into the pipe, and
  // the entries are told as they arrive, so that a reader that goes away
  // (list | head) stops the decoding at once: the pipe is closed, and the
  // stage's next write fails.
  Result<uint64_t> decoded = Failure{ErrorName::Unexpected};
  // Both descriptors move into the thread. The reader sees the end of the tar only once every
  // write end is closed, so one kept here would leave drain waiting forever. decoded starts as a
  // failure and is not touched on this side until the join.
  std::thread decoder(
      [&allocator, &decoded, payload = std::move(*opened), tarWrite = std::move(channel->writeEnd)]() mutable {
        PayloadResources resources;
        resources.payload = std::move(payload);
        FileHandle output(std::move(tarWrite));
        decoded = decompressPayloadInto(allocator, resources, output.get());
        releasePayloadResources(allocator, resources);
      });
  bool outputGone = false;
  TarReader reader(tarRead.get());
  ArchiveListing listing = listEntries(reader, [&](const ListedEntry& entry) {
    // With json nothing is output here, so outputGone stays false and the entries are only
    // collected into listing.
    outputGone = !options.json && !report.output(formatListedEntry(entry, options.human));
    return !outputGone;
  });
  // The rest of the tar, so that the stage reaches the end of the payload
  // and its checks.
  if (!outputGone) drain(tarRead.get());
  // Closed before the join: if the listing stopped early, the decoder may be blocked on a full
  // pipe, and closing the read end is what wakes it. Joining first could wait forever.
  tarRead.close();
  decoder.join();
  // Tested before decoded, since closing the pipe early can make the decoder fail for a reason
  // that is not the payload's.
  if (outputGone) return {};
  // The decoder's failure comes before the reader's: a payload cut short also cuts the tar short,
  // and the payload is then the cause to name.
  if (!decoded) return undecompressed(payload, decoded.error());
  if (ToolOutcome told = tellTheRest(payload, listing, *decoded, options, report); !told) return told;
  // Told last, so the entries read before the reader gave up, and with json the whole object, have
  // already been handed to report.
  if (!listing.outcome) {
    return fatal(listing.outcome.error(),
                 payload + ": the launcher's reader stops after " + std::to_string(listing.entries.size()) + " entries",
                 Naming::AfterColon);
  }
  return {};
}

}  // namespace harrowmint::pack
