#include "pack/payload_compressor.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams: the window a level picks
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "launcher/file_calls.h"

namespace harrowmint::pack {

namespace {
ZSTD_CCtx* context(void* p) { return static_cast<ZSTD_CCtx*>(p); }

ErrorName zstdErrorName(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_memory_allocation: return ErrorName::OutOfMemory;
    case ZSTD_error_srcSize_wrong: return ErrorName::StreamTooLong;
    case ZSTD_error_parameter_unsupported:
    case ZSTD_error_parameter_outOfBound: return ErrorName::InvalidArgument;
    default: return ErrorName::Unexpected;
  }
}
}  // namespace

int payloadWindowLog(int level, uint64_t contentBytes) {
  ZSTD_compressionParameters wanted = ZSTD_getCParams(level, contentBytes, 0);
  return std::min<int>(static_cast<int>(wanted.windowLog), kMaxWindowLog);
}

Result<std::unique_ptr<PayloadCompressor>> PayloadCompressor::create(int output, const CompressionSettings& settings,
                                                                     uint64_t contentBytes) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return Failure{ErrorName::OutOfMemory};
  std::unique_ptr<PayloadCompressor> compressor(new PayloadCompressor(cctx, output));
  compressor->contentBytes_ = contentBytes;
  const std::pair<ZSTD_cParameter, int> parameters[] = {
      {ZSTD_c_compressionLevel, settings.level},
      {ZSTD_c_windowLog, payloadWindowLog(settings.level, contentBytes)},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_contentSizeFlag, 1},
  };
  for (auto [parameter, value] : parameters) {
    if (size_t code = ZSTD_CCtx_setParameter(cctx, parameter, value); ZSTD_isError(code)) {
      return Failure{zstdErrorName(code)};
    }
  }
  // A libzstd built without threads refuses workers; it then compresses on
  // this thread, which gives other (equally valid) bytes.
  (void)ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, std::max(settings.threads, 1));
  if (size_t code = ZSTD_CCtx_setPledgedSrcSize(cctx, contentBytes); ZSTD_isError(code)) {
    return Failure{zstdErrorName(code)};
  }
  compressor->buffer_.resize(ZSTD_CStreamOutSize());
  return compressor;
}

PayloadCompressor::~PayloadCompressor() { ZSTD_freeCCtx(context(context_)); }

Status PayloadCompressor::drive(std::string_view bytes, bool end) {
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
    size_t left = ZSTD_compressStream2(context(context_), &out, &input, end ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) {
      if (end && ZSTD_getErrorCode(left) == ZSTD_error_srcSize_wrong) return Failure{ErrorName::TruncatedInput};
      return Failure{zstdErrorName(left)};
    }
    if (out.pos > 0) {
      if (auto written = writeAll(output_, std::string_view(buffer_.data(), out.pos)); !written) return written;
      out_ += out.pos;
    }
    bool done = end ? left == 0 : input.pos == input.size;
    if (done) return {};
  }
}

Status PayloadCompressor::write(std::string_view bytes) {
  if (in_ + bytes.size() > contentBytes_) return Failure{ErrorName::StreamTooLong};
  if (auto driven = drive(bytes, false); !driven) return driven;
  in_ += bytes.size();
  if (onProgress) onProgress(in_);
  return {};
}

Status PayloadCompressor::finish() {
  if (in_ != contentBytes_) return Failure{ErrorName::TruncatedInput};
  return drive({}, true);
}

}  // namespace harrowmint::pack
