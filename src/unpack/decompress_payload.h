#pragma once

#include <span>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"
#include "launcher/base/timestamp.h"

namespace harrowmint {

// What the Zstandard stage leaves with the run. They stay until the run
// ends and are released then by releasePayloadResources, in this order: the
// tar file closed, the window released, the payload closed. Resources that
// end without that call still close their two files in that order (members
// end in the reverse of their declaration), but the window stays mapped.
struct PayloadResources {
  FileHandle payload;  // open for reading; handed over by the workspace stage
  FileHandle tarFile;  // the tar file's write handle
  // The stage's one allocation: the 128 MiB window with the decoder's ring
  // margin, the decoder's state and the payload read buffer.
  std::span<char> window;
};

void releasePayloadResources(Allocator& allocator, PayloadResources& resources);

// Decodes the payload (resources.payload, positioned at its first byte), a
// sequence of Zstandard and skippable frames ending at a frame boundary, into
// the tar file at tarPath (tarPathIn: in the workspace, named after the
// payload), created (or truncated) with mode 0666. Windows above 134,217,728 bytes are refused, a
// frame's content checksum, where its header announces one, is compared
// with the XXH64 of its content, dictionaries are refused.
// Decoded bytes are written a block at a time in 4096-byte pieces. Reports
// the tar path before the tar file is created and, on success, the time
// since t0 (report.tarPath, report.decompressed). Fills resources.window
// and resources.tarFile as they are obtained.
// Errors: "OutOfMemory" (before anything else when the window cannot be had),
// "NameTooLong", the create and write tables, "DictionaryIdFlagUnsupported",
// "MalformedFrame" (frame structure: magic, header, window, block header,
// checksum field, content size, payload ending or unreadable outside a
// block), "MalformedBlock" (anything inside a block), "ChecksumFailure" (a
// stored checksum that does not match, after the content size is checked). Bytes written before a
// failure stay in the tar file.
Status decompressPayload(Allocator& allocator, PayloadResources& resources, std::string_view tarPath, Timestamp t0,
                         RunReport& report);

// The decoding of decompressPayload into output, a descriptor open for
// writing (a tool's pipe), instead of a tar file in a workspace: the same
// frames, rules, pieces and errors; no tar path, no report, no timing.
// Returns the number of bytes written. Fills resources.window. Errors: those
// of decompressPayload other than "NameTooLong" and the create table.
Result<uint64_t> decompressPayloadInto(Allocator& allocator, PayloadResources& resources, int output);

}  // namespace harrowmint
