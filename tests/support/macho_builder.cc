#include "support/macho_builder.h"

#include <algorithm>

#include "support/sha256.h"

namespace harrowmint::testing {

namespace {
constexpr size_t kPage = 0x4000;

std::string le32(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}
std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The size field counts its own eight bytes of command and size: the 48-byte body of the library
// command below gives 56.
std::string command(uint32_t cmd, const std::string& body) {
  return le32(cmd) + le32(static_cast<uint32_t>(8 + body.size())) + body;
}

// Must hold the whole signature: 16128 bytes of code make four page hashes, so the directory takes
// 88 + 9 + 128 = 225 bytes and the superblob 20 more, 245 in all.
constexpr uint32_t kSignatureBytes = 256;

std::string sha256(const std::string& data) {
  std::string hex = sha256Hex(data);
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// An ad hoc signature of code: a superblob with one code directory (version
// slice.directoryVersion, ad hoc, linker-signed when it binds no slot),
// SHA-256 over 4 KiB pages, the slots slice.boundSlots asks for and their
// blobs.
std::string adHocSignature(const std::string& code, const MachOSlice& slice) {
  constexpr uint32_t kHeaderBytes = 88;
  const std::string identifier = std::string("launcher") + '\0';
  uint32_t specialSlots = 0;
  for (const auto& [slot, bytes] : slice.boundSlots) specialSlots = std::max(specialSlots, slot);
  std::string special(specialSlots * 32, '\0');
  for (const auto& [slot, bytes] : slice.boundSlots) special.replace((specialSlots - slot) * 32, 32, sha256(bytes));
  std::string hashes;
  for (size_t at = 0; at < code.size(); at += 4096) hashes += sha256(code.substr(at, 4096));
  uint32_t hashOffset = kHeaderBytes + static_cast<uint32_t>(identifier.size() + special.size());
  uint32_t length = hashOffset + static_cast<uint32_t>(hashes.size());
  const uint32_t flags = slice.boundSlots.empty() ? 0x20002 : 0x2;
  std::string directory = be32(0xfade0c02) + be32(length) + be32(slice.directoryVersion) + be32(flags) +
                          be32(hashOffset) + be32(kHeaderBytes) + be32(specialSlots) +
                          be32(static_cast<uint32_t>(hashes.size() / 32)) + be32(static_cast<uint32_t>(code.size())) +
                          std::string{32, 2, 0, 12} + std::string(kHeaderBytes - 40, '\0') + identifier + special +
                          hashes;
  std::vector<std::pair<uint32_t, std::string>> blobs{{0, directory}};
  for (const auto& [slot, bytes] : slice.boundSlots) {
    if (slot != 1 && slot != 3) blobs.emplace_back(slot, bytes);
  }
  if (slice.secondDirectory) blobs.emplace_back(0x1000, directory);
  uint32_t offset = 12 + 8 * static_cast<uint32_t>(blobs.size());
  std::string index, content;
  for (const auto& [type, blob] : blobs) {
    index += be32(type) + be32(offset + static_cast<uint32_t>(content.size()));
    content += blob;
  }
  return be32(0xfade0cc0) + be32(offset + static_cast<uint32_t>(content.size())) +
         be32(static_cast<uint32_t>(blobs.size())) + index + content;
}
}  // namespace

std::string thinMachO(const MachOSlice& slice) {
  constexpr uint32_t kMacOS11 = 11 << 16;
  std::vector<std::string> commands;
  std::string library = "/usr/lib/libSystem.B.dylib";
  library.resize(32, '\0');
  commands.push_back(command(0xc, le32(24) + le32(2) + le32(0x050c6405) + le32(0x10000) + library));
  if (slice.buildVersion)
    commands.push_back(command(0x32, le32(slice.platform) + le32(slice.minimumSystem) + le32(kMacOS11) + le32(0)));
  if (slice.versionMin) commands.push_back(command(0x24, le32(slice.minimumSystem) + le32(kMacOS11)));
  // Room for the signature: 256 bytes as a linker leaves it, more for
  // bound slots and their blobs.
  uint32_t specialSlots = 0;
  uint32_t blobBytes = 0;
  for (const auto& [slot, bound] : slice.boundSlots) {
    specialSlots = std::max(specialSlots, slot);
    if (slot != 1 && slot != 3) blobBytes += 8 + static_cast<uint32_t>(bound.size());
  }
  uint32_t signatureBytes = kSignatureBytes + 32 * specialSlots + blobBytes;
  if (slice.secondDirectory) signatureBytes += kSignatureBytes + 32 * specialSlots;
  signatureBytes = (signatureBytes + 255) / 256 * 256;
  if (slice.codeSignature) commands.push_back(command(0x1d, le32(kPage - signatureBytes) + le32(signatureBytes)));
  std::string all;
  for (const std::string& c : commands) all += c;
  std::string bytes = le32(slice.magic) + le32(slice.cpuType) + le32(slice.cpuSubtype) + le32(slice.fileType) +
                      le32(static_cast<uint32_t>(commands.size())) +
                      le32(static_cast<uint32_t>(all.size()) + slice.extraCommandBytes) + le32(0) + le32(0) + all;
  bytes.resize(kPage - signatureBytes, '\0');
  std::string signature = slice.codeSignature && !slice.zeroedSignature ? adHocSignature(bytes, slice) : std::string();
  signature.resize(signatureBytes, '\0');
  return bytes + signature;
}

std::string universalMachO(const std::vector<MachOSlice>& slices, const std::vector<uint32_t>& cpuTypes,
                           bool wideHeader) {
  std::string header = be32(wideHeader ? 0xcafebabf : 0xcafebabe) + be32(static_cast<uint32_t>(slices.size()));
  std::string body;
  for (size_t i = 0; i < slices.size(); ++i) {
    std::string slice = thinMachO(slices[i]);
    // Lets the header name another CPU type than the slice itself holds; the subtype still comes
    // from the slice.
    uint32_t cpu = i < cpuTypes.size() ? cpuTypes[i] : slices[i].cpuType;
    uint32_t offset = static_cast<uint32_t>(kPage * (i + 1));
    uint32_t size = static_cast<uint32_t>(slice.size());
    header += be32(cpu) + be32(slices[i].cpuSubtype);
    // The wide form writes offset and size as 64 bits, high word first and zero here. The 14 is
    // the alignment as a power of two: 2^14 is kPage.
    header += wideHeader ? be32(0) + be32(offset) + be32(0) + be32(size) + be32(14) + be32(0)
                         : be32(offset) + be32(size) + be32(14);
    body += slice;
  }
  header.resize(kPage, '\0');
  return header + body;
}

}  // namespace harrowmint::testing
