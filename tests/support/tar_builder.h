#pragma once

#include <cstdint>
#include <string>

namespace harrowmint::testing {

// The header fields a test may set; everything else of the 512-byte block is
// zero. Numeric fields are given as their exact text, so tests can write
// malformed ones ("   1750 ", "-1", "1_7").
struct TarHeaderFields {
  std::string name;
  std::string mode = "0000644";
  std::string size = "00000000000";
  char typeFlag = '0';
  std::string linkName;
  std::string magic = std::string("ustar\0", 6);
  std::string version = "00";
  std::string prefix;
};

// One 512-byte header block with a correct checksum.
std::string tarHeader(const TarHeaderFields& fields);

// The data area: bytes padded with zeros to a multiple of 512.
std::string tarPadded(const std::string& data);

// The octal size text for a size field ("00000001750").
std::string tarOctal(uint64_t value, size_t digits);

// Builds archives in the launcher's dialect: a symbolic link's target is its
// data, directories have no data area.
class TarBuilder {
 public:
  TarBuilder& directory(const std::string& name);
  // The least a folder needs to be installed as a bundle: top + "/" and its
  // contents (bundleContents: the Contents folder and a Contents/Info.plist).
  TarBuilder& bundle(const std::string& top);
  TarBuilder& bundleContents(const std::string& top);
  TarBuilder& file(const std::string& name, const std::string& data, uint32_t mode = 0644);
  TarBuilder& symlink(const std::string& name, const std::string& target);
  TarBuilder& raw(const std::string& bytes);
  // Two blocks of zeros.
  TarBuilder& end();
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace harrowmint::testing
