/*
 * Judges whether macOS can start a launcher file and puts the answer into words. The bytes go
 * through machOLayout, then sliceProblem checks the slices one at a time, stopping at the first
 * fault and gathering the lowest minimum system on the way. File access stays in the read
 * functions, so describeLauncher works on bytes alone and needs the whole file's size beside them
 * to tell a cut read from a short file. The judging functions at the end turn a bad format into a
 * diagnostic.
 */
#include "pack/macho/macho_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "pack/macho/code_signature.h"
#include "pack/macho/macho_slices.h"

namespace harrowmint::pack {

namespace {
constexpr size_t kThin64HeaderBytes = 32;
constexpr uint32_t kExecutableFileType = 2;       // MH_EXECUTE
constexpr uint32_t kVersionMinMacCommand = 0x24;  // LC_VERSION_MIN_MACOSX
constexpr uint32_t kBuildVersionCommand = 0x32;   // LC_BUILD_VERSION
constexpr uint32_t kMacPlatform = 1;              // PLATFORM_MACOS

// Used once machOLayout has found no slices; machO and startsOnMac keep their false defaults, and
// an unknown start leaves the kind at Other.
LauncherFormat notMachO(std::string_view head) {
  LauncherFormat format;
  // The literal is in two pieces because \x takes all hex digits that follow, and the E of ELF
  // would be read as one.
  if (head.starts_with("\x7f"
                       "ELF")) {
    format.described.kind = FileKind::Elf;
  } else if (head.starts_with("#!")) {
    format.described.kind = FileKind::Script;
  }
  return format;
}

// The lowest of the minimum systems seen so far and minimum (0: none yet).
void noteMinimumSystem(uint32_t& lowest, uint32_t minimum) {
  // Versions packed as 16.8.8 bits order correctly as plain integers: 10.13 is 0x000a0d00, below
  // 11.0 at 0x000b0000. A minimum of 0 counts as not stated.
  if (minimum != 0 && (lowest == 0 || minimum < lowest)) lowest = minimum;
}

std::string subtypeText(uint32_t cpuSubtype) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", cpuSubtype);
  return text;
}

// Why macOS would not start the slice, the part of the file from offset on
// (at most size bytes) that entry, if any, lists in the universal header;
// nullopt when it would. The reason reads after "it" or "its arm64 slice".
std::optional<std::string> sliceProblem(std::string_view file, uint64_t offset, uint64_t size, const MachOSlice* entry,
                                        uint32_t& lowestMinimumSystem) {
  // Must come before substr, which throws for an offset past the end. A slice can be inside the
  // file and still start after the read limit.
  if (offset >= file.size()) return "lies beyond what was read";
  std::string_view slice = file.substr(offset, std::min<uint64_t>(size, file.size() - offset));
  // Tested ahead of the 64-bit check, so that a 32-bit slice gets its own reason rather than the
  // general one.
  if (slice.size() >= 4 && littleEndian32(slice, 0) == kThin32Magic) return "is 32-bit";
  if (slice.size() < kThin64HeaderBytes || littleEndian32(slice, 0) != kThin64Magic) return "is not a 64-bit Mach-O";
  uint32_t cpu = littleEndian32(slice, 4);
  uint32_t subtype = littleEndian32(slice, 8);
  // A thin file has no entry, so this comparison and the next are skipped for it.
  if (entry && entry->cpuType != cpu) return "holds code for " + architectureName(cpu, subtype);
  // The kernel runs a slice only when its entry names the header's CPU type
  // and subtype exactly, capability bits included.
  if (entry && entry->cpuSubtype != subtype)
    return "has CPU subtype " + subtypeText(subtype) + " (" + architectureName(cpu, subtype) + ") in its header but " +
           subtypeText(entry->cpuSubtype) + " (" + architectureName(entry->cpuType, entry->cpuSubtype) +
           ") in the universal header, which macOS does not load";
  if (cpu != kCpuArm64 && cpu != kCpuX86_64) return "is not for arm64 or x86_64";
  // arm64e code runs only where the kernel lets it, which is Apple's own.
  if (cpu == kCpuArm64 && (subtype & kSubtypeMask) == kArm64e)
    return "is built for arm64e, which macOS runs only for Apple's own programs";
  uint32_t fileType = littleEndian32(slice, 12);
  if (fileType != kExecutableFileType) return "is not an executable (file type " + std::to_string(fileType) + ")";
  uint32_t commands = littleEndian32(slice, 16);
  uint64_t commandBytes = littleEndian32(slice, 20);
  // commandBytes is held in 64 bits, so this sum cannot wrap however large the field is. From here
  // on, reads below end stay inside the slice.
  if (kThin64HeaderBytes + commandBytes > slice.size()) return "has load commands that run past its end";
  bool forMac = false;
  bool signature = false;
  uint64_t at = kThin64HeaderBytes;
  const uint64_t end = kThin64HeaderBytes + commandBytes;
  for (uint32_t i = 0; i < commands; ++i) {
    // The count and the byte size are separate fields that may disagree. With 24 command bytes,
    // end is 56; one 24-byte command moves at from 32 to 56, and a second one fails here because
    // 64 > 56.
    if (at + 8 > end) return "has load commands that run past their stated size";
    uint32_t command = littleEndian32(slice, at);
    uint32_t commandSize = littleEndian32(slice, at + 4);
    // The lower bound of 8 keeps the walk moving, since a size of 0 would read the same command
    // again; the upper bound keeps the fields read below inside the commands.
    if (commandSize < 8 || at + commandSize > end) return "has a damaged load command";
    // 12 bytes reach the platform field at 8; the minimum system at 12 needs 16, so a shorter
    // command can still mark the slice as built for macOS.
    if (command == kBuildVersionCommand && commandSize >= 12) {
      bool mac = littleEndian32(slice, at + 8) == kMacPlatform;
      // A slice may carry several of these commands; one for macOS is enough, and a later one for
      // another platform does not undo it.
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
  // A signature that does not hold gets the program killed on its first
  // page, on either architecture: checked as the app's own are. A slice
  // cut at the read limit holds only part of its signature's pages, which
  // tell nothing of the rest.
  if (signature && slice.size() == size) {
    SliceSignature read = readSliceSignature(slice);
    // Only the first problem is passed on, as the reason has to read as one clause.
    if (!read.problems.empty()) return "has a broken code signature: " + read.problems.front();
  }
  return std::nullopt;
}

// The universal file's slices as the kernel takes them (machOLayout), each
// checked as the kernel would run it.
LauncherFormat universal(std::string_view file, const MachOLayout& layout) {
  // Taken as startable until a fault is found below.
  LauncherFormat format{true, true, {FileKind::Universal, {}, {}}};
  std::vector<std::string>& names = format.described.architectures;
  for (const MachOSlice& slice : layout.slices) names.push_back(architectureName(slice.cpuType, slice.cpuSubtype));
  // Only the names are sorted. layout.slices keeps the header's order, which decides whose fault
  // is reported first.
  std::sort(names.begin(), names.end());
  // A fault of the header itself rules out all the slices, so none is examined and
  // lowestMinimumSystem stays 0.
  if (layout.fault) {
    format.startsOnMac = false;
    format.described.fault = *layout.fault;
    return format;
  }
  for (const MachOSlice& slice : layout.slices) {
    if (auto problem = sliceProblem(file, slice.offset, slice.size, &slice, format.lowestMinimumSystem)) {
      format.startsOnMac = false;
      format.described.fault = "its " + architectureName(slice.cpuType, slice.cpuSubtype) + " slice " + *problem;
      // Later slices are not examined, so after a fault lowestMinimumSystem covers only those
      // reached so far.
      break;
    }
  }
  return format;
}
}  // namespace

LauncherFormat describeLauncher(std::string_view file, uint64_t fileSize) {
  file = file.substr(0, std::min<uint64_t>(file.size(), fileSize));
  MachOLayout layout = machOLayout(file, fileSize);
  if (layout.slices.empty()) return notMachO(file);
  if (layout.universal) return universal(file, layout);
  // A thin file: the CPU type and subtype follow the magic.
  bool wide = littleEndian32(file, 0) == kThin64Magic;
  LauncherFormat format{true,
                        true,
                        {wide ? FileKind::Thin64 : FileKind::Thin32,
                         {architectureName(littleEndian32(file, 4), littleEndian32(file, 8))},
                         {}}};
  // fileSize rather than file.size() is passed as the slice's size: the two differ when the read
  // was cut, and sliceProblem then leaves the signature's pages unchecked.
  if (auto problem = sliceProblem(file, 0, fileSize, nullptr, format.lowestMinimumSystem)) {
    format.startsOnMac = false;
    format.described.fault = "it " + *problem;
  }
  return format;
}

bool isMachOKind(FileKind kind) {
  return kind == FileKind::Thin32 || kind == FileKind::Thin64 || kind == FileKind::Universal;
}

std::string_view notMachOKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Elf:
      return "ELF";
    case FileKind::Script:
      return "script";
    default:
      return {};
  }
}

std::string describedFormat(const FormatDescription& description) {
  // A fault is worded only for Mach-O kinds; for others this returns before looking at it.
  if (!isMachOKind(description.kind)) {
    std::string_view kind = notMachOKindName(description.kind);
    return kind.empty() ? std::string("not Mach-O") : std::string(kind) + " (not Mach-O)";
  }
  std::string text = description.kind == FileKind::Universal ? "Mach-O universal ("
                     : description.kind == FileKind::Thin64  ? "Mach-O 64-bit ("
                                                             : "Mach-O 32-bit (";
  for (size_t i = 0; i < description.architectures.size(); ++i)
    text += (i == 0 ? "" : ", ") + description.architectures[i];
  text += ")";
  if (!description.fault.empty()) text += ", but " + description.fault;
  return text;
}

std::optional<LauncherFormat> formatFromHead(int file) {
  auto status = fileStatus(file);
  // Checked before reading, since a read from a pipe or a device could block.
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  char head[kMachOHeadBytes];
  auto got = readFull(file, head);
  if (!got) return std::nullopt;
  // Only the bytes really read are passed on, as the rest of head is uninitialized. For a file
  // longer than head, startsOnMac and the fault may reflect the cut.
  return describeLauncher(std::string_view(head, *got), static_cast<uint64_t>(status->st_size));
}

Result<LauncherFile> readLauncherFile(std::string_view path) {
  auto opened = openForReading(kCurrentDirectory, path);
  if (!opened) return opened.failure();
  FileHandle file(std::move(*opened));
  auto status = fileStatus(file.get());
  if (!status) return status.failure();
  LauncherFile read;
  // st_size is signed; a negative one would turn into a huge size in the cast.
  read.size = static_cast<uint64_t>(std::max<off_t>(status->st_size, 0));
  try {
    read.bytes.resize(std::min<uint64_t>(read.size, kLauncherReadLimit));
  } catch (const std::bad_alloc&) {
    return Failure{ErrorName::OutOfMemory};
  }
  auto got = readFull(file.get(), std::span<char>(read.bytes.data(), read.bytes.size()));
  if (!got) return got.failure();
  // If fewer bytes arrive than the status promised, bytes shrinks but size keeps the status's
  // figure, so describeLauncher sees a cut file.
  read.bytes.resize(*got);
  return read;
}

Result<LauncherFormat> readLauncherFormat(std::string_view path) {
  auto read = readLauncherFile(path);
  if (!read) return read.failure();
  return describeLauncher(read->bytes, read->size);
}

void judgeLauncherFormat(std::string_view path, const LauncherFormat& format, Diagnostics& diagnostics) {
  // Files that are not Mach-O also have startsOnMac false, so they are reported here too.
  if (format.startsOnMac) return;
  diagnostics.strictly(std::string(path) + ": the launcher is " + format.description() +
                       ", so the bundle will not start on macOS; ship the universal launcher of "
                       "scripts/build-macos.sh, or one built on a Mac, as docs/shipping.md describes");
}

Result<LauncherFormat> checkLauncherFormat(std::string_view path, Diagnostics& diagnostics) {
  auto format = readLauncherFormat(path);
  // The format is returned even when it was reported: success means that the file could be read,
  // not that it starts.
  if (format) judgeLauncherFormat(path, *format, diagnostics);
  return format;
}

}  // namespace harrowmint::pack
