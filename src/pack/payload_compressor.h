#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "launcher/result.h"

namespace harrowmint::pack {

inline constexpr int kDefaultLevel = 19;
// The launcher's window buffer is 2^27 bytes; a frame that asks for more is
// refused there.
inline constexpr int kMaxWindowLog = 27;

struct CompressionSettings {
  int level = kDefaultLevel;  // 1 .. ZSTD_maxCLevel()
  int threads = 1;            // libzstd workers, at least 1
};

// The window log the payload gets: what libzstd picks for the level and the
// content size, never above kMaxWindowLog.
int payloadWindowLog(int level, uint64_t contentBytes);

// Streams one Zstandard frame into an open file: content checksum on, the
// content size in the header (it is given up front, and libzstd checks the
// stream against it), compressed by libzstd's workers. With at least one
// worker the bytes depend only on the input and the level, not on the number
// of workers.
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

  // Called after each piece of input with the total taken so far.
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
};

}  // namespace harrowmint::pack
