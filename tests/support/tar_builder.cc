/*
 * Assembles tar archives in memory, block by block. Each TarBuilder call appends a header, and a
 * data area where the entry has one, to a single string and returns the builder, so calls chain in
 * archive order. Names pass through splitName, and numbers through tarOctal unless they are fixed
 * text. Nothing closes the archive by itself: end() appends the closing zero blocks, and leaving
 * it out or adding raw() bytes gives a truncated or malformed archive.
 */
#include "support/tar_builder.h"

#include <cstring>
#include <stdexcept>

namespace harrowmint::testing {

namespace {
// Text longer than the field is cut to its width, and shorter text leaves the block's zeros behind
// it, which serve as the terminator. A text that fills its field has none.
void place(std::string& block, size_t offset, size_t width, const std::string& text) {
  std::memcpy(block.data() + offset, text.data(), std::min(width, text.size()));
}

// Splits a long name at a "/" so that it fits the ustar prefix and name fields.
void splitName(const std::string& full, std::string& prefix, std::string& name) {
  if (full.size() <= 100) {
    name = full;
    return;
  }
  // Takes the first slash that leaves at most 100 bytes after it; the slash itself is not stored.
  // For a 150-byte name with slashes at 40 and 60, the first leaves 109 bytes and is passed over,
  // the second gives a 60-byte prefix and an 89-byte name. The test for more than 0 bytes keeps a
  // directory's trailing slash from yielding an empty name.
  for (size_t slash = full.find('/'); slash != std::string::npos; slash = full.find('/', slash + 1)) {
    if (slash <= 155 && full.size() - slash - 1 <= 100 && full.size() - slash - 1 > 0) {
      prefix = full.substr(0, slash);
      name = full.substr(slash + 1);
      return;
    }
  }
  throw std::runtime_error("name does not fit a ustar header: " + full);
}
}  // namespace

std::string tarOctal(uint64_t value, size_t digits) {
  std::string text(digits, '0');
  // Fills from the right: 1000 in 11 digits becomes "00000001750". A value that needs more digits
  // loses its highest ones.
  for (size_t i = digits; i-- > 0 && value != 0; value /= 8) text[i] = static_cast<char>('0' + value % 8);
  return text;
}

std::string tarHeader(const TarHeaderFields& fields) {
  std::string block(512, '\0');
  place(block, 0, 100, fields.name);
  place(block, 100, 8, fields.mode);
  place(block, 108, 8, "0000000");
  place(block, 116, 8, "0000000");
  place(block, 124, 12, fields.size);
  place(block, 136, 12, "00000000000");
  block[156] = fields.typeFlag;
  place(block, 157, 100, fields.linkName);
  place(block, 257, 6, fields.magic);
  place(block, 263, 2, fields.version);
  place(block, 345, 155, fields.prefix);
  // The checksum is defined over the block with its own field read as eight spaces, so they must
  // be in place before summing and every other field must already be written.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char byte : block) sum += byte;
  // Six digits always suffice: 512 bytes of 255 sum to 130560, which is 377000 in octal.
  std::string checksum = tarOctal(sum, 6);
  place(block, 148, 6, checksum);
  block[154] = '\0';
  block[155] = ' ';
  return block;
}

std::string tarPadded(const std::string& data) {
  std::string padded = data;
  // Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return padded;
}

TarBuilder& TarBuilder::bundle(const std::string& top) { return directory(top + "/").bundleContents(top); }

TarBuilder& TarBuilder::bundleContents(const std::string& top) {
  return directory(top + "/Contents/").file(top + "/Contents/Info.plist", "<plist/>\n");
}

TarBuilder& TarBuilder::directory(const std::string& name) {
  TarHeaderFields fields;
  splitName(name, fields.prefix, fields.name);
  fields.mode = "0000755";
  fields.typeFlag = '5';
  bytes_ += tarHeader(fields);
  return *this;
}

TarBuilder& TarBuilder::file(const std::string& name, const std::string& data, uint32_t mode) {
  TarHeaderFields fields;
  splitName(name, fields.prefix, fields.name);
  fields.mode = tarOctal(mode, 7);
  fields.size = tarOctal(data.size(), 11);
  bytes_ += tarHeader(fields) + tarPadded(data);
  return *this;
}

TarBuilder& TarBuilder::symlink(const std::string& name, const std::string& target) {
  TarHeaderFields fields;
  splitName(name, fields.prefix, fields.name);
  fields.mode = "0000777";
  fields.typeFlag = '2';
  fields.size = tarOctal(target.size(), 11);
  bytes_ += tarHeader(fields) + tarPadded(target);
  return *this;
}

TarBuilder& TarBuilder::raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

TarBuilder& TarBuilder::end() {
  bytes_ += std::string(1024, '\0');
  return *this;
}

}  // namespace harrowmint::testing
