#pragma once

#include <cstdint>
#include <string>

namespace harrowmint::testing {

struct CompressOptions {
  int level = 3;
  int windowLog = 0;  // 0: libzstd's choice
  bool checksum = true;
  bool contentSize = true;
};

// A real Zstandard frame of data, made by libzstd.
std::string zstdCompress(const std::string& data, const CompressOptions& options = {});

// Hand-made pieces, so that a test shows the bytes of each frame it builds.
std::string littleEndian(uint64_t value, size_t bytes);
// Magic number, descriptor byte, then the optional fields as given (raw bytes).
std::string zstdFrameHeader(uint8_t descriptor, const std::string& fieldsAfterDescriptor);
std::string zstdRawBlock(const std::string& data, bool last);
std::string zstdRleBlock(char byte, uint32_t count, bool last);
std::string skippableFrame(const std::string& content, uint8_t magicVariant = 0);

}  // namespace harrowmint::testing
