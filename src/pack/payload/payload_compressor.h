#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "launcher/base/result.h"

namespace harrowmint::pack {

inline constexpr int kDefaultLevel = 19;
// Up to this much content, level 20 costs next to no time over 19 at the
// pieces payloadJobSplit cuts, and saves about 0.7 %; on larger apps it
// saves little (0.2 % on 217 MiB of programs), takes longer, up to more than
// zstd -19 -T0 on 600 MiB, and its workers hold nearly twice the memory
// (docs/benchmarks.md, "The payload's levers").
inline constexpr uint64_t kHigherLevelBytes = uint64_t{64} << 20;

// The level a pack uses unless told: 20 for up to kHigherLevelBytes of
// content, kDefaultLevel above. A function of the content's size alone, so
// that the same input still gives the same payload.
int defaultLevel(uint64_t contentBytes);
// The launcher's window buffer is 2^27 bytes; a frame that asks for more is
// refused there.
inline constexpr int kMaxWindowLog = 27;

struct CompressionSettings {
  int level = kDefaultLevel;  // 1 .. ZSTD_maxCLevel()
  int threads = 1;            // libzstd workers, at least 1
  bool longMatching = true;   // long-distance matching across the whole window
};

// The window log the payload gets: what libzstd picks for the level and the
// content size (with long matching: the whole content), never above
// kMaxWindowLog.
int payloadWindowLog(int level, uint64_t contentBytes, bool longMatching);

// Search parameters beyond what the level sets, for the level and whether
// long matching is on; 0 leaves a parameter at the level's own value. They
// change the bytes, never the frame's window or format.
struct PayloadSearch {
  int chainLog = 0;          // ZSTD_c_chainLog
  int ldmHashLog = 0;        // ZSTD_c_ldmHashLog
  int ldmHashRateLog = 0;    // ZSTD_c_ldmHashRateLog: one position in 2^this is sampled
  int ldmMinMatch = 0;       // ZSTD_c_ldmMinMatch
  int ldmBucketSizeLog = 0;  // ZSTD_c_ldmBucketSizeLog
};
PayloadSearch payloadSearch(int level, bool longMatching);

// How libzstd's workers share the content: pieces of jobBytes, a function
// of the content size only, never of the number of workers, so that the
// bytes do not depend on how many there are; each piece reads as much of the
// one before it as overlapLog says (what fits in a piece, up to 16 MiB).
struct JobSplit {
  uint64_t jobBytes;  // ZSTD_c_jobSize
  int overlapLog;     // ZSTD_c_overlapLog: 9 the most history, each step down half of it
};
JobSplit payloadJobSplit(uint64_t contentBytes, int level, bool longMatching);

// Streams one Zstandard frame into an open file: content checksum on, the
// content size in the header (it is given up front, and libzstd checks the
// stream against it), compressed by libzstd's workers in pieces of
// payloadJobSplit. With at least one worker the bytes depend only on the
// input, the level and the long matching, not on the number of workers.
// The search follows payloadSearch.
class PayloadCompressor {
 public:
  ~PayloadCompressor();
  PayloadCompressor(const PayloadCompressor&) = delete;
  PayloadCompressor& operator=(const PayloadCompressor&) = delete;

  // Errors: "OutOfMemory"; "InvalidArgument" for settings libzstd refuses.
  static Result<std::unique_ptr<PayloadCompressor>> create(int output, const CompressionSettings& settings,
                                                           uint64_t contentBytes);

  // Errors: the write table; "StreamTooLong" for more input than announced;
  // "Unexpected" for any other libzstd failure.
  Status write(std::string_view bytes);
  // Ends the frame. "TruncatedInput" when less input came than announced.
  Status finish();

  uint64_t bytesIn() const { return in_; }
  uint64_t bytesOut() const { return out_; }
  // False when this libzstd was built without threads: it then compresses on
  // the calling thread, slowly, into other (equally valid) bytes than a
  // build with threads gives.
  bool threaded() const { return threaded_; }

  // Called while compressing, on the calling thread, with the input bytes
  // compressed so far: what libzstd's workers have been through, not merely
  // what they were handed (which runs far ahead of them).
  std::function<void(uint64_t)> onProgress;

 private:
  PayloadCompressor(void* context, int output) : context_(context), output_(output) {}
  Status drive(std::string_view bytes, bool end);

  void* context_;  // ZSTD_CCtx*
  int output_;
  std::vector<char> buffer_;
  uint64_t contentBytes_ = 0;
  uint64_t in_ = 0;
  uint64_t out_ = 0;
  bool threaded_ = false;
};

}  // namespace harrowmint::pack
