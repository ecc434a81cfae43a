#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "pack/payload/archive_listing.h"
#include "pack/payload/payload_frames.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

// One text line "kind mode size name[ -> target]", with its "\n", the name
// and target through escapedForLine; sizes in bytes, or with human as
// formatBytes gives them.
std::string formatListedEntry(const ListedEntry& entry, bool human);

// "total: N entries, B bytes of content, T bytes of tar, payload P bytes,
// ratio R" (content: the entries' sizes added up; ratio: tar over payload,
// two decimals), with human the sizes as formatBytes gives them.
std::string formatTotals(const std::vector<ListedEntry>& entries, uint64_t tarBytes, uint64_t payloadBytes, bool human);

// One JSON object: "payload" with compressed_size, frames, skippable_frames,
// window_size, content_size (null when a frame does not declare it) and
// checksums; "entries", an array of objects with kind, mode (a string of
// octal digits for regular files, otherwise null), size, name and target
// (symbolic links only, otherwise null). A name or target that is not
// well-formed UTF-8 is null, with its exact bytes in name_base64 or
// target_base64 beside it, so that it cannot read as another name.
std::string formatListingJson(const std::vector<ListedEntry>& entries, const PayloadFrames& frames);

struct ListOptions {
  bool json = false;
  bool human = false;  // text only
  bool totals = true;  // text only: the totals line after the entries
};

// The list verb: decompresses the payload of a bundle, or the payload file
// given, with the launcher's stage (decompressPayloadInto, into a pipe, on a
// thread of its own; nothing is written to disk) and hands its entries to
// report's output as they arrive, then (with options.totals) the totals;
// with json, once the stage has accepted the whole payload, the object of
// formatListingJson, its payload part read from the frame headers. When
// standard output fails, the listing and the decoding stop at once, and the
// outcome is success: the failure is the report's (outputFailure). The
// failure says what could not be read, with its error. environment gives
// TMPDIR, where temporary folders of killed runs are removed.
ToolOutcome listPayload(Allocator& allocator, std::string_view input, const ListOptions& options,
                        char* const* environment, ToolReport& report);

}  // namespace harrowmint::pack
