#include "pack/launcher_format.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"

namespace harrowmint::pack {

namespace {
constexpr uint32_t kThin64Magic = 0xfeedfacf;  // stored little-endian: cf fa ed fe
constexpr uint32_t kThin32Magic = 0xfeedface;
constexpr uint32_t kUniversalMagic = 0xcafebabe;  // stored big-endian
constexpr uint32_t kUniversal64Magic = 0xcafebabf;
constexpr uint32_t kMaxArchitectures = 16;
constexpr uint32_t kArm64e = 2;  // the arm64 subtype, capability bits masked

uint32_t bigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

uint64_t bigEndian64(std::string_view bytes, size_t at) {
  return static_cast<uint64_t>(bigEndian32(bytes, at)) << 32 | bigEndian32(bytes, at + 4);
}

uint32_t littleEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t k = 4; k-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

std::string architectureName(uint32_t cpuType, uint32_t cpuSubtype) {
  switch (cpuType) {
    case 0x01000007: return "x86_64";
    case 0x0100000c: return (cpuSubtype & 0x00ffffff) == kArm64e ? "arm64e" : "arm64";
    case 0x00000007: return "i386";
    case 0x0000000c: return "arm";
    case 0x00000012: return "ppc";
    case 0x01000012: return "ppc64";
  }
  char text[24];
  std::snprintf(text, sizeof text, "cpu 0x%08x", cpuType);
  return text;
}

LauncherFormat notMachO(std::string_view head) {
  if (head.starts_with("\x7f" "ELF")) return {false, "ELF (not Mach-O)"};
  if (head.starts_with("#!")) return {false, "script (not Mach-O)"};
  return {false, "not Mach-O"};
}

// A Java class file has its version where the count would be (45 and up),
// and nothing there describes slices of the file.
LauncherFormat universal(std::string_view head, uint64_t fileSize, bool wideOffsets) {
  uint32_t count = bigEndian32(head, 4);
  size_t entryBytes = wideOffsets ? 32 : 20;
  if (count == 0 || count > kMaxArchitectures || 8 + count * entryBytes > head.size()) return notMachO(head);
  uint64_t headerEnd = 8 + count * entryBytes;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = 8 + i * entryBytes;
    uint64_t offset = wideOffsets ? bigEndian64(head, at + 8) : bigEndian32(head, at + 8);
    uint64_t size = wideOffsets ? bigEndian64(head, at + 16) : bigEndian32(head, at + 12);
    if (size == 0 || offset < headerEnd || offset > fileSize || size > fileSize - offset) return notMachO(head);
    names.push_back(architectureName(bigEndian32(head, at), bigEndian32(head, at + 4)));
  }
  std::sort(names.begin(), names.end());
  std::string description = "Mach-O universal (";
  for (size_t i = 0; i < names.size(); ++i) description += (i == 0 ? "" : ", ") + names[i];
  return {true, description + ")"};
}
}  // namespace

LauncherFormat describeLauncher(std::string_view head, uint64_t fileSize) {
  head = head.substr(0, std::min<uint64_t>({head.size(), kLauncherHeadBytes, fileSize}));
  if (head.size() < 8) return notMachO(head);
  uint32_t big = bigEndian32(head, 0);
  if (big == kUniversalMagic || big == kUniversal64Magic) return universal(head, fileSize, big == kUniversal64Magic);
  uint32_t little = littleEndian32(head, 0);
  if (little == kThin64Magic || little == kThin32Magic) {
    // The CPU type and subtype follow the magic; a header of 28 or 32 bytes.
    if (head.size() < (little == kThin64Magic ? 32u : 28u)) return notMachO(head);
    std::string bits = little == kThin64Magic ? "64-bit" : "32-bit";
    return {true, "Mach-O " + bits + " (" + architectureName(littleEndian32(head, 4), littleEndian32(head, 8)) + ")"};
  }
  return notMachO(head);
}

Result<LauncherFormat> readLauncherFormat(std::string_view path) {
  auto opened = openForReading(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  char head[kLauncherHeadBytes];
  auto got = readFull(file.get(), head);
  if (!got) return got.failure();
  return describeLauncher(std::string_view(head, *got), static_cast<uint64_t>(status->st_size));
}

Result<LauncherFormat> checkLauncherFormat(std::string_view path, bool strict, Diagnostics& diagnostics) {
  auto format = readLauncherFormat(path);
  if (!format || format->machO) return format;
  std::string message = std::string(path) + ": the launcher is " + format->description +
                        ", so the bundle will not start on macOS; build the launcher on a Mac, as docs/shipping.md describes";
  if (strict) {
    diagnostics.refuse(message + " (--strict)");
  } else {
    diagnostics.warn(message);
  }
  return format;
}

}  // namespace harrowmint::pack
