#include "pack/launcher_format.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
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
constexpr uint32_t kCpuX86_64 = 0x01000007;
constexpr uint32_t kCpuArm64 = 0x0100000c;
constexpr size_t kThin64HeaderBytes = 32;
constexpr uint32_t kExecutableFileType = 2;       // MH_EXECUTE
constexpr uint32_t kCodeSignatureCommand = 0x1d;  // LC_CODE_SIGNATURE
constexpr uint32_t kVersionMinMacCommand = 0x24;  // LC_VERSION_MIN_MACOSX
constexpr uint32_t kBuildVersionCommand = 0x32;   // LC_BUILD_VERSION
constexpr uint32_t kMacPlatform = 1;              // PLATFORM_MACOS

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
    case kCpuX86_64:
      return "x86_64";
    case kCpuArm64:
      return (cpuSubtype & 0x00ffffff) == kArm64e ? "arm64e" : "arm64";
    case 0x00000007:
      return "i386";
    case 0x0000000c:
      return "arm";
    case 0x00000012:
      return "ppc";
    case 0x01000012:
      return "ppc64";
  }
  char text[24];
  std::snprintf(text, sizeof text, "cpu 0x%08x", cpuType);
  return text;
}

LauncherFormat notMachO(std::string_view head) {
  if (head.starts_with("\x7f"
                       "ELF"))
    return {false, false, "ELF (not Mach-O)"};
  if (head.starts_with("#!")) return {false, false, "script (not Mach-O)"};
  return {false, false, "not Mach-O"};
}

// Why macOS would not start the slice, the part of the file from offset on
// (at most size bytes) whose universal entry, if any, names cpuType; nullopt
// when it would. The reason reads after "it" or "its arm64 slice".
// The lowest of the minimum systems seen so far and minimum (0: none yet).
void noteMinimumSystem(uint32_t& lowest, uint32_t minimum) {
  if (minimum != 0 && (lowest == 0 || minimum < lowest)) lowest = minimum;
}

std::optional<std::string> sliceProblem(std::string_view file, uint64_t offset, uint64_t size,
                                        std::optional<uint32_t> cpuType, uint32_t& lowestMinimumSystem) {
  if (offset >= file.size()) return "lies beyond what was read";
  std::string_view slice = file.substr(offset, std::min<uint64_t>(size, file.size() - offset));
  if (slice.size() >= 4 && littleEndian32(slice, 0) == kThin32Magic) return "is 32-bit";
  if (slice.size() < kThin64HeaderBytes || littleEndian32(slice, 0) != kThin64Magic) return "is not a 64-bit Mach-O";
  uint32_t cpu = littleEndian32(slice, 4);
  if (cpuType && *cpuType != cpu) return "holds code for " + architectureName(cpu, littleEndian32(slice, 8));
  if (cpu != kCpuArm64 && cpu != kCpuX86_64) return "is not for arm64 or x86_64";
  uint32_t fileType = littleEndian32(slice, 12);
  if (fileType != kExecutableFileType) return "is not an executable (file type " + std::to_string(fileType) + ")";
  uint32_t commands = littleEndian32(slice, 16);
  uint64_t commandBytes = littleEndian32(slice, 20);
  if (kThin64HeaderBytes + commandBytes > slice.size()) return "has load commands that run past its end";
  bool forMac = false;
  bool signature = false;
  uint64_t at = kThin64HeaderBytes;
  const uint64_t end = kThin64HeaderBytes + commandBytes;
  for (uint32_t i = 0; i < commands; ++i) {
    if (at + 8 > end) return "has load commands that run past their stated size";
    uint32_t command = littleEndian32(slice, at);
    uint32_t commandSize = littleEndian32(slice, at + 4);
    if (commandSize < 8 || at + commandSize > end) return "has a damaged load command";
    if (command == kBuildVersionCommand && commandSize >= 12) {
      bool mac = littleEndian32(slice, at + 8) == kMacPlatform;
      forMac = forMac || mac;
      if (mac && commandSize >= 16) noteMinimumSystem(lowestMinimumSystem, littleEndian32(slice, at + 12));
    } else if (command == kVersionMinMacCommand) {
      forMac = true;
      if (commandSize >= 12) noteMinimumSystem(lowestMinimumSystem, littleEndian32(slice, at + 8));
    } else if (command == kCodeSignatureCommand) {
      signature = true;
    }
    at += commandSize;
  }
  if (!forMac) return "is not built for macOS";
  if (cpu == kCpuArm64 && !signature) return "has no code signature";
  return std::nullopt;
}

// A Java class file has its version where the count would be (45 and up),
// and nothing there describes slices of the file.
LauncherFormat universal(std::string_view file, uint64_t fileSize, bool wideOffsets) {
  uint32_t count = bigEndian32(file, 4);
  size_t entryBytes = wideOffsets ? 32 : 20;
  if (count == 0 || count > kMaxArchitectures || 8 + count * entryBytes > file.size()) return notMachO(file);
  uint64_t headerEnd = 8 + count * entryBytes;
  struct Slice {
    std::string name;
    uint32_t cpuType;
    uint64_t offset;
    uint64_t size;
  };
  std::vector<Slice> slices;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = 8 + i * entryBytes;
    uint64_t offset = wideOffsets ? bigEndian64(file, at + 8) : bigEndian32(file, at + 8);
    uint64_t size = wideOffsets ? bigEndian64(file, at + 16) : bigEndian32(file, at + 12);
    if (size == 0 || offset < headerEnd || offset > fileSize || size > fileSize - offset) return notMachO(file);
    uint32_t cpuType = bigEndian32(file, at);
    slices.push_back({architectureName(cpuType, bigEndian32(file, at + 4)), cpuType, offset, size});
  }
  std::vector<std::string> names;
  for (const Slice& slice : slices) names.push_back(slice.name);
  std::sort(names.begin(), names.end());
  LauncherFormat format{true, true, "Mach-O universal ("};
  for (size_t i = 0; i < names.size(); ++i) format.description += (i == 0 ? "" : ", ") + names[i];
  format.description += ")";
  for (const Slice& slice : slices) {
    if (auto problem = sliceProblem(file, slice.offset, slice.size, slice.cpuType, format.lowestMinimumSystem)) {
      format.startsOnMac = false;
      format.description += ", but its " + slice.name + " slice " + *problem;
      break;
    }
  }
  return format;
}
}  // namespace

LauncherFormat describeLauncher(std::string_view file, uint64_t fileSize) {
  file = file.substr(0, std::min<uint64_t>(file.size(), fileSize));
  if (file.size() < 8) return notMachO(file);
  uint32_t big = bigEndian32(file, 0);
  if (big == kUniversalMagic || big == kUniversal64Magic) return universal(file, fileSize, big == kUniversal64Magic);
  uint32_t little = littleEndian32(file, 0);
  if (little == kThin64Magic || little == kThin32Magic) {
    // The CPU type and subtype follow the magic; a header of 28 or 32 bytes.
    if (file.size() < (little == kThin64Magic ? 32u : 28u)) return notMachO(file);
    std::string bits = little == kThin64Magic ? "64-bit" : "32-bit";
    LauncherFormat format{
        true, true, "Mach-O " + bits + " (" + architectureName(littleEndian32(file, 4), littleEndian32(file, 8)) + ")"};
    if (auto problem = sliceProblem(file, 0, fileSize, std::nullopt, format.lowestMinimumSystem)) {
      format.startsOnMac = false;
      format.description += ", but it " + *problem;
    }
    return format;
  }
  return notMachO(file);
}

Result<LauncherFormat> readLauncherFormat(std::string_view path) {
  auto opened = openForReading(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  uint64_t fileSize = static_cast<uint64_t>(std::max<off_t>(status->st_size, 0));
  std::string bytes;
  try {
    bytes.resize(std::min<uint64_t>(fileSize, kLauncherReadLimit));
  } catch (const std::bad_alloc&) {
    return Failure{ErrorName::OutOfMemory};
  }
  auto got = readFull(file.get(), std::span<char>(bytes.data(), bytes.size()));
  if (!got) return got.failure();
  bytes.resize(*got);
  return describeLauncher(bytes, fileSize);
}

Result<LauncherFormat> checkLauncherFormat(std::string_view path, bool strict, Diagnostics& diagnostics) {
  auto format = readLauncherFormat(path);
  if (!format || format->startsOnMac) return format;
  std::string message = std::string(path) + ": the launcher is " + format->description +
                        ", so the bundle will not start on macOS; ship the universal launcher of "
                        "scripts/build-macos.sh, or one built on a Mac, as docs/shipping.md describes";
  if (strict) {
    diagnostics.refuse(message + " (--strict)");
  } else {
    diagnostics.warn(message);
  }
  return format;
}

}  // namespace harrowmint::pack
