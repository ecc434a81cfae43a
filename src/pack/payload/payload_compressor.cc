#include "pack/payload/payload_compressor.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams, ZSTD_adjustCParams: the window a level picks
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>

#include "launcher/base/file_calls.h"

namespace harrowmint::pack {

namespace {
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kJobsPerPayload = 15;
constexpr uint64_t kMinJobBytes = kMiB;
constexpr uint64_t kFewJobs = 3;
constexpr uint64_t kWholeJobBytes = 16 * kMiB;
constexpr uint64_t kMaxJobBytes = 64 * kMiB;
constexpr int kHistoryLog = 24;  // 16 MiB

ZSTD_CCtx* context(void* p) { return static_cast<ZSTD_CCtx*>(p); }

ErrorName zstdErrorName(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_memory_allocation:
      return ErrorName::OutOfMemory;
    case ZSTD_error_srcSize_wrong:
      return ErrorName::StreamTooLong;
    case ZSTD_error_parameter_unsupported:
    case ZSTD_error_parameter_outOfBound:
      return ErrorName::InvalidArgument;
    default:
      return ErrorName::Unexpected;
  }
}

Status setParameter(ZSTD_CCtx* cctx, ZSTD_cParameter parameter, int value) {
  if (size_t code = ZSTD_CCtx_setParameter(cctx, parameter, value); ZSTD_isError(code)) {
    return Failure{zstdErrorName(code)};
  }
  return {};
}

// What the pieces are measured from: the level's parameters for the content,
// with the window and chain table the payload gets, as libzstd adjusts them.
ZSTD_compressionParameters payloadParameters(int level, uint64_t contentBytes, bool longMatching) {
  ZSTD_compressionParameters parameters = ZSTD_getCParams(level, contentBytes, 0);
  parameters.windowLog = payloadWindowLog(level, contentBytes, longMatching);
  if (int chainLog = payloadSearch(level, longMatching).chainLog; chainLog > 0) parameters.chainLog = chainLog;
  return ZSTD_adjustCParams(parameters, contentBytes, 0);
}
}  // namespace

int defaultLevel(uint64_t contentBytes) { return contentBytes <= kHigherLevelBytes ? 20 : kDefaultLevel; }

PayloadSearch payloadSearch(int level, bool longMatching) {
  // Level 19 is the large apps' level. There, long matching that samples
  // every 16th position instead of every 128th, keeps more candidates and
  // takes repeats from 32 bytes finds the many near-copies a large app holds
  // across its whole window, and level 20's chain table finds the short
  // matches that level 20 finds: together 2 % smaller on 600 MiB for up to
  // a tenth more CPU time, and 1.1 GiB more memory on 15 workers. A chain
  // table twice that size would hold another 128 MiB per worker
  // (docs/benchmarks.md, "The payload's levers").
  if (level != kDefaultLevel || !longMatching) return {};
  return {.chainLog = 25, .ldmHashLog = 24, .ldmHashRateLog = 4, .ldmMinMatch = 32, .ldmBucketSizeLog = 5};
}

int payloadWindowLog(int level, uint64_t contentBytes, bool longMatching) {
  ZSTD_compressionParameters wanted = ZSTD_getCParams(level, contentBytes, 0);
  if (longMatching) {
    // Asked for in full, then cut to the content as libzstd cuts it.
    wanted.windowLog = kMaxWindowLog;
    wanted = ZSTD_adjustCParams(wanted, contentBytes, 0);
  }
  return std::min<int>(static_cast<int>(wanted.windowLog), kMaxWindowLog);
}

JobSplit payloadJobSplit(uint64_t contentBytes, int level, bool longMatching) {
  // At most kJobsPerPayload pieces of whole MiB: one per core on the 15-core
  // machine of docs/benchmarks.md, all in one round on 16 cores, in two on 8.
  // zstd's own piece (32 MiB at level 19, 64 MiB with long matching) keeps
  // two cores busy on a 50 MiB app and leaves the rest idle. Above
  // kJobsPerPayload * kMaxJobBytes the pieces stop growing: there are then
  // more of them than cores, and the memory held per worker stays bounded.
  // Short pieces cost the payload its size, though: each starts with less
  // history and its own statistics (pieces of 4 MiB make a 51 MiB app 3.5 %
  // larger than one stream), and an app of tens of MiB compresses in a
  // fraction of the time of the reference anyway. So a piece holds at least
  // a kFewJobs-th of the content, up to kWholeJobBytes, in whole MiB: a
  // 51 MiB app goes in pieces of 16 MiB (docs/benchmarks.md, "The payload's
  // levers").
  uint64_t perJob = (contentBytes + kJobsPerPayload - 1) / kJobsPerPayload;
  uint64_t fewJobs = std::clamp<uint64_t>(contentBytes / kFewJobs / kMiB * kMiB, kMinJobBytes, kWholeJobBytes);
  uint64_t jobBytes = std::clamp<uint64_t>((perJob + kMiB - 1) / kMiB * kMiB, fewJobs, kMaxJobBytes);

  // Each piece after the first also reads the end of the one before it as
  // history: the largest power of two that fits the piece (libzstd makes a
  // piece at least as long as its history), up to 2^kHistoryLog. More than
  // that makes no payload smaller (16 MiB pieces with 16 MiB of history are
  // 0.976 of one stream on a 51 MiB app, 32 MiB with 32 MiB 0.977), and
  // every worker spends time reading it in. libzstd (1.4 and 1.5) measures
  // the history from a base: the window, or with long matching, whose window
  // is oversized for this, a quarter of the piece it would pick itself from
  // the chain table; each step of ZSTD_c_overlapLog below 9 halves it.
  ZSTD_compressionParameters parameters = payloadParameters(level, contentBytes, longMatching);
  int baseLog = static_cast<int>(parameters.windowLog);
  if (longMatching) {
    int cycleLog = static_cast<int>(parameters.chainLog) - (parameters.strategy >= ZSTD_btlazy2 ? 1 : 0);
    int ownJobLog = std::min(std::max(21, cycleLog + 3), 30);
    baseLog = std::min(baseLog, ownJobLog - 2);
  }
  int historyLog = std::min(63 - std::countl_zero(jobBytes), kHistoryLog);
  int overlapLog = std::clamp(9 - std::max(0, baseLog - historyLog), 1, 9);
  return {jobBytes, overlapLog};
}

Result<std::unique_ptr<PayloadCompressor>> PayloadCompressor::create(int output, const CompressionSettings& settings,
                                                                     uint64_t contentBytes) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return Failure{ErrorName::OutOfMemory};
  std::unique_ptr<PayloadCompressor> compressor(new PayloadCompressor(cctx, output));
  compressor->contentBytes_ = contentBytes;
  const std::pair<ZSTD_cParameter, int> parameters[] = {
      {ZSTD_c_compressionLevel, settings.level},
      {ZSTD_c_windowLog, payloadWindowLog(settings.level, contentBytes, settings.longMatching)},
      {ZSTD_c_enableLongDistanceMatching, settings.longMatching ? 1 : 0},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_contentSizeFlag, 1},
  };
  for (auto [parameter, value] : parameters) {
    if (auto set = setParameter(cctx, parameter, value); !set) return set.failure();
  }
  // A value of 0 leaves libzstd's own choice for the level.
  PayloadSearch search = payloadSearch(settings.level, settings.longMatching);
  const std::pair<ZSTD_cParameter, int> searchParameters[] = {
      {ZSTD_c_chainLog, search.chainLog},
      {ZSTD_c_ldmHashLog, search.ldmHashLog},
      {ZSTD_c_ldmHashRateLog, search.ldmHashRateLog},
      {ZSTD_c_ldmMinMatch, search.ldmMinMatch},
      {ZSTD_c_ldmBucketSizeLog, search.ldmBucketSizeLog},
  };
  for (auto [parameter, value] : searchParameters) {
    if (auto set = setParameter(cctx, parameter, value); !set) return set.failure();
  }
  // Always through the workers, even for one: a single worker gives the same
  // bytes as many, while compressing on this thread would give others. A
  // libzstd built without threads refuses them; the caller says so.
  compressor->threaded_ = setParameter(cctx, ZSTD_c_nbWorkers, std::max(settings.threads, 1)).ok();
  if (compressor->threaded_) {
    JobSplit split = payloadJobSplit(contentBytes, settings.level, settings.longMatching);
    if (auto set = setParameter(cctx, ZSTD_c_jobSize, static_cast<int>(split.jobBytes)); !set) return set.failure();
    if (auto set = setParameter(cctx, ZSTD_c_overlapLog, split.overlapLog); !set) return set.failure();
  }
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
    if (onProgress) onProgress(ZSTD_getFrameProgression(context(context_)).consumed);
    bool done = end ? left == 0 : input.pos == input.size;
    if (done) return {};
  }
}

Status PayloadCompressor::write(std::string_view bytes) {
  if (in_ + bytes.size() > contentBytes_) return Failure{ErrorName::StreamTooLong};
  if (auto driven = drive(bytes, false); !driven) return driven;
  in_ += bytes.size();
  return {};
}

Status PayloadCompressor::finish() {
  if (in_ != contentBytes_) return Failure{ErrorName::TruncatedInput};
  return drive({}, true);
}

}  // namespace harrowmint::pack
