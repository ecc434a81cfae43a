#pragma once

// What the frame headers of a payload declare, read without decoding any
// block: for the listing's metadata, apart from the launcher's own stage,
// which decodes and does not report these.

#include <cstdint>
#include <optional>

#include "launcher/base/result.h"

namespace harrowmint::pack {

struct PayloadFrames {
  uint64_t frames = 0;  // Zstandard frames
  uint64_t skippableFrames = 0;
  uint64_t windowBytes = 0;              // the largest window a frame asks for
  std::optional<uint64_t> contentBytes;  // the sum, when every frame declares its size
  bool checksums = false;                // every frame carries a content checksum
  uint64_t compressedBytes = 0;          // every byte read, skippable frames included
};

// Walks the file open as fd from where it stands to its end, frame after
// frame: a Zstandard frame's header (descriptor, window descriptor,
// dictionary id, content size), then its block headers, skipping each
// block's data, then its checksum; a skippable frame by its length, all as
// unpack/zstd_frame_layout.h reads them. Errors: "MalformedFrame" for a
// magic number of neither kind, a reserved descriptor bit that is set or no
// frame at all; "MalformedBlock" for the reserved block type; the read table;
// "UnexpectedEndOfStream" when the file ends inside a frame.
Result<PayloadFrames> readPayloadFrames(int fd);

}  // namespace harrowmint::pack
