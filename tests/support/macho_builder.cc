#include "support/macho_builder.h"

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

std::string command(uint32_t cmd, const std::string& body) {
  return le32(cmd) + le32(static_cast<uint32_t>(8 + body.size())) + body;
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
  if (slice.codeSignature) commands.push_back(command(0x1d, le32(kPage - 256) + le32(256)));
  std::string all;
  for (const std::string& c : commands) all += c;
  std::string bytes = le32(slice.magic) + le32(slice.cpuType) + le32(slice.cpuSubtype) + le32(slice.fileType) +
                      le32(static_cast<uint32_t>(commands.size())) +
                      le32(static_cast<uint32_t>(all.size()) + slice.extraCommandBytes) + le32(0) + le32(0) + all;
  bytes.resize(kPage, '\0');
  return bytes;
}

std::string universalMachO(const std::vector<MachOSlice>& slices, const std::vector<uint32_t>& cpuTypes) {
  std::string header = be32(0xcafebabe) + be32(static_cast<uint32_t>(slices.size()));
  std::string body;
  for (size_t i = 0; i < slices.size(); ++i) {
    std::string slice = thinMachO(slices[i]);
    uint32_t cpu = i < cpuTypes.size() ? cpuTypes[i] : slices[i].cpuType;
    header += be32(cpu) + be32(slices[i].cpuSubtype) + be32(static_cast<uint32_t>(kPage * (i + 1))) +
              be32(static_cast<uint32_t>(slice.size())) + be32(14);
    body += slice;
  }
  header.resize(kPage, '\0');
  return header + body;
}

}  // namespace harrowmint::testing
