// The Zstandard stage over arbitrary payloads. Only the stage's own decoding
// error names may come out ("MalformedFrame", "MalformedBlock",
// "DictionaryIdFlagUnsupported", "ChecksumFailure"); on success the tar file
// must exist and hold exactly what libzstd's own streaming decoder, checksums
// verified, makes of the same payload, so a payload that the stage accepts but
// decodes wrongly, or accepts although it is cut short or its content does not
// match its checksum, is found as well. A payload the stage refuses for its
// checksum must be one libzstd refuses too.
//
// The stage maps its 128 MiB window anew on every call (it offers no way to
// keep one across runs); only the pages a payload touches cost anything, so
// the cost is accepted. The tar file is best kept on a memory file system:
// run with TMPDIR below /dev/shm.

#define ZSTD_STATIC_LINKING_ONLY
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher/base/allocator.h"
#include "launcher/base/error_name.h"
#include "launcher/base/file_handle.h"
#include "launcher/run_report_printer.h"
#include "unpack/decompress_payload.h"

namespace {
using namespace harrowmint;

struct Setting {
  std::string workspace;
  std::string tarPath;
  ZSTD_DCtx* reference = nullptr;
};

Setting& setting() {
  static Setting* value = [] {
    auto* made = new Setting;
    made->workspace = fuzzing::makeScratchFolder("zstd");
    made->tarPath = made->workspace + "/Example.tar";
    made->reference = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(made->reference, ZSTD_d_windowLogMax, 27);
    ZSTD_DCtx_setParameter(made->reference, ZSTD_d_forceIgnoreChecksum, ZSTD_d_validateChecksum);
    return made;
  }();
  return *value;
}

// libzstd's own walk over the frames must end exactly at the payload's end.
void expectWholeFrames(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    size_t length = ZSTD_findFrameCompressedSize(data + at, size - at);
    if (ZSTD_isError(length)) {
      fuzzing::fail("stage accepted frames libzstd cannot delimit:", ZSTD_getErrorName(length));
    }
    at += length;
  }
}

// libzstd's decoder over the whole payload, output dropped: whether it
// accepts it.
bool referenceAccepts(const uint8_t* data, size_t size) {
  Setting& s = setting();
  ZSTD_DCtx_reset(s.reference, ZSTD_reset_session_only);
  std::vector<char> sink(1 << 16);
  ZSTD_inBuffer in{data, size, 0};
  for (;;) {
    ZSTD_outBuffer out{sink.data(), sink.size(), 0};
    if (ZSTD_isError(ZSTD_decompressStream(s.reference, &out, &in))) return false;
    if (in.pos == in.size && out.pos < out.size) return true;
  }
}

// Reads the tar file alongside libzstd's output and compares them piece by
// piece, so that a large decoded size costs no large buffer.
void compareWithReference(const uint8_t* data, size_t size) {
  Setting& s = setting();
  int tar = ::open(s.tarPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (tar < 0) fuzzing::fail("tar file missing after success", s.tarPath);
  ZSTD_DCtx_reset(s.reference, ZSTD_reset_session_only);

  std::vector<char> expected(1 << 16), actual(1 << 16);
  ZSTD_inBuffer in{data, size, 0};
  uint64_t offset = 0;
  for (;;) {
    ZSTD_outBuffer out{expected.data(), expected.size(), 0};
    size_t hint = ZSTD_decompressStream(s.reference, &out, &in);
    if (ZSTD_isError(hint)) {
      fuzzing::fail("stage accepted a payload libzstd refuses:", ZSTD_getErrorName(hint));
    }
    size_t have = 0;
    while (have < out.pos) {
      ssize_t got = ::read(tar, actual.data() + have, out.pos - have);
      if (got <= 0) fuzzing::fail("tar file shorter than the decoded payload at", std::to_string(offset + have));
      have += static_cast<size_t>(got);
    }
    if (std::memcmp(expected.data(), actual.data(), out.pos) != 0) {
      fuzzing::fail("tar file differs from the decoded payload near", std::to_string(offset));
    }
    offset += out.pos;
    if (in.pos == in.size && out.pos < out.size) break;
  }
  char extra;
  if (::read(tar, &extra, 1) != 0) fuzzing::fail("tar file longer than the decoded payload", std::to_string(offset));
  ::close(tar);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setting& s = setting();
  Allocator allocator;
  PayloadResources resources;
  resources.payload = FileHandle(fuzzing::anonymousFileWith(data, size, "Example.tar.zst"));
  RunReportPrinter printer;
  Status decompressed = decompressPayload(allocator, resources, s.tarPath, 0, printer);
  releasePayloadResources(allocator, resources);

  if (!decompressed) {
    switch (decompressed.error()) {
      case ErrorName::MalformedFrame:
      case ErrorName::MalformedBlock:
      case ErrorName::DictionaryIdFlagUnsupported:
        break;
      case ErrorName::ChecksumFailure:
        if (referenceAccepts(data, size)) fuzzing::fail("stage refused a checksum that libzstd accepts", "");
        break;
      default:
        fuzzing::fail("unexpected stage error", std::string(errorNameText(decompressed.error())));
    }
  } else {
    expectWholeFrames(data, size);
    compareWithReference(data, size);
  }
  ::unlink(s.tarPath.c_str());
  return 0;
}
