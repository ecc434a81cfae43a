#pragma once

// Small Mach-O files for the tests of the launcher's format: a header and
// the load commands that decide whether macOS starts a program, padded to
// whole 16 KiB pages, thin or joined under a universal header as lipo does.
// A slice with a code signature is signed ad hoc as a linker signs: one
// SHA-256 code directory over 4 KiB pages, at the slice's end; or, with
// bound slots, as codesign signs ad hoc.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace harrowmint::testing {

inline constexpr uint32_t kMachOCpuX86_64 = 0x01000007;
inline constexpr uint32_t kMachOCpuArm64 = 0x0100000c;

struct MachOSlice {
  uint32_t cpuType = kMachOCpuArm64;
  uint32_t cpuSubtype = 0;
  uint32_t magic = 0xfeedfacf;     // 0xfeedface: 32-bit
  uint32_t fileType = 2;           // MH_EXECUTE; 6 is a dylib
  bool buildVersion = true;        // LC_BUILD_VERSION, for platform, macOS 11.0
  uint32_t platform = 1;           // PLATFORM_MACOS; 2 is iOS
  bool versionMin = false;         // LC_VERSION_MIN_MACOSX, 11.0
  bool codeSignature = true;       // LC_CODE_SIGNATURE, and the signature it points at
  bool zeroedSignature = false;    // the signature's bytes left zero
  uint32_t extraCommandBytes = 0;  // added to sizeofcmds, past the commands written
  // The minimum system of the two commands, X.Y.Z in 16.8.8 bits.
  uint32_t minimumSystem = 11 << 16;
  // The code directory's special slots, each the bytes whose SHA-256 it
  // records (1: the Info.plist, 3: the seal, both files of the bundle);
  // any other slot's bytes are carried as a blob of that type too. With
  // any, the directory is no longer marked as the linker's.
  std::vector<std::pair<uint32_t, std::string>> boundSlots;
  uint32_t directoryVersion = 0x20400;
  bool secondDirectory = false;  // the same directory again, as an alternate
};

// One slice: the header, LC_LOAD_DYLIB of libSystem, the commands asked for.
std::string thinMachO(const MachOSlice& slice);

// Slices after a universal header (cafebabe), at 16 KiB boundaries; the
// header's CPU type of each is cpuTypes[i] when given, else the slice's.
// wideHeader: the 64-bit form of the header (cafebabf).
std::string universalMachO(const std::vector<MachOSlice>& slices, const std::vector<uint32_t>& cpuTypes = {},
                           bool wideHeader = false);

}  // namespace harrowmint::testing
