#pragma once

// The slices of a Mach-O file as the macOS kernel takes them: one for a thin
// file, one per architecture of a universal one, with the kernel's rules for
// a universal header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harrowmint::pack {

inline constexpr uint32_t kThin64Magic = 0xfeedfacf;  // stored little-endian: cf fa ed fe
inline constexpr uint32_t kThin32Magic = 0xfeedface;
inline constexpr uint32_t kUniversalMagic = 0xcafebabe;  // stored big-endian
inline constexpr uint32_t kUniversal64Magic = 0xcafebabf;
inline constexpr uint32_t kCpuX86_64 = 0x01000007;
inline constexpr uint32_t kCpuArm64 = 0x0100000c;
inline constexpr uint32_t kArm64e = 2;  // the arm64 subtype, capability bits masked
inline constexpr uint32_t kArm64V8 = 1;
inline constexpr uint32_t kX86_64H = 8;  // Haswell and later
inline constexpr uint32_t kSubtypeMask = 0x00ffffff;

struct MachOSlice {
  uint32_t cpuType = 0;
  uint32_t cpuSubtype = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// "x86_64", "x86_64h", "arm64", "arm64e", "arm64v8", "i386", "arm", "ppc", "ppc64", else
// "cpu 0x<hex>".
std::string architectureName(uint32_t cpuType, uint32_t cpuSubtype);

uint32_t bigEndian32(std::string_view bytes, size_t at);
uint64_t bigEndian64(std::string_view bytes, size_t at);
uint32_t littleEndian32(std::string_view bytes, size_t at);

// The load command that points at a slice's code signature.
inline constexpr uint32_t kCodeSignatureCommand = 0x1d;  // LC_CODE_SIGNATURE

// A Mach-O file's slices, as its headers list them.
struct MachOLayout {
  bool universal = false;
  bool wideUniversal = false;        // the 64-bit universal header
  std::vector<MachOSlice> slices;    // empty: not Mach-O
  std::optional<std::string> fault;  // why the kernel loads none of them, to follow "but "
};

// The slices of file (fileSize bytes in all; file may be cut short):
// - a thin Mach-O (32 or 64-bit magic, with a whole header): one slice, the
//   whole file;
// - a universal header (ca fe ba be, or ca fe ba bf with 64-bit offsets):
//   its 1 to 16 entries, each slice after the header and inside the file;
//   otherwise, as for a Java class file, which shares the magic, no slices;
// - anything else: no slices.
// The kernel loads no universal file with a 64-bit header, with an
// architecture listed twice, or with slices that overlap: fault says which,
// and the slices are still listed.
MachOLayout machOLayout(std::string_view file, uint64_t fileSize);

}  // namespace harrowmint::pack
