/*
 * Finds the slices of a Mach-O file from its first bytes. machOLayout tells thin from universal by
 * the magic and hands universal headers on to be checked entry by entry, where one bad entry
 * yields no slices at all. Rules that only the kernel enforces become a fault beside the listed
 * slices instead. The integer readers do not check bounds, so callers must make sure of the length
 * first.
 */
#include "pack/macho/macho_slices.h"

#include <algorithm>
#include <cstdio>

namespace harrowmint::pack {

namespace {
constexpr uint32_t kMaxArchitectures = 16;

MachOLayout universal(std::string_view file, uint64_t fileSize, bool wide) {
  MachOLayout layout;
  uint32_t count = bigEndian32(file, 4);
  size_t entryBytes = wide ? 32 : 20;
  // The count is limited before the table's length is compared, so the product stays small. Two
  // 32-bit entries need 8 + 2 * 20 = 48 bytes.
  if (count == 0 || count > kMaxArchitectures || 8 + count * entryBytes > file.size()) return layout;
  uint64_t headerEnd = 8 + count * entryBytes;
  // Collected apart from layout, so that the early return in the loop gives back an empty one.
  std::vector<MachOSlice> slices;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = 8 + i * entryBytes;
    MachOSlice slice;
    slice.cpuType = bigEndian32(file, at);
    slice.cpuSubtype = bigEndian32(file, at + 4);
    slice.offset = wide ? bigEndian64(file, at + 8) : bigEndian32(file, at + 8);
    slice.size = wide ? bigEndian64(file, at + 16) : bigEndian32(file, at + 12);
    // The offset is compared first, so the subtraction cannot wrap, and offset + size cannot
    // overflow in the overlap test. The bound is fileSize, not the bytes at hand: a slice may lie
    // past a cut read.
    if (slice.size == 0 || slice.offset < headerEnd || slice.offset > fileSize || slice.size > fileSize - slice.offset)
      return layout;
    slices.push_back(slice);
  }
  layout.universal = true;
  layout.wideUniversal = wide;
  layout.slices = slices;
  // The kernel reads only the 32-bit header, and refuses a header that names
  // an architecture twice or lets two slices share bytes.
  if (wide) {
    layout.fault = "it has a 64-bit universal header (cafebabf), which macOS does not load";
    return layout;
  }
  // The inner breaks leave only the inner loop; the test of fault here ends the outer one, so the
  // first fault found is kept.
  for (size_t i = 0; i < slices.size() && !layout.fault; ++i) {
    for (size_t j = i + 1; j < slices.size(); ++j) {
      const MachOSlice& a = slices[i];
      const MachOSlice& b = slices[j];
      // Capability bits are masked off: subtypes 0x80000002 and 0x00000002 count as the same
      // architecture.
      if (a.cpuType == b.cpuType && (a.cpuSubtype & kSubtypeMask) == (b.cpuSubtype & kSubtypeMask)) {
        layout.fault =
            "its " + architectureName(a.cpuType, a.cpuSubtype) + " slice is listed twice, which macOS does not load";
        break;
      }
      // Ends are exclusive, so a slice that starts at 0x8000 may follow one that ends there.
      if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) {
        layout.fault = "its " + architectureName(a.cpuType, a.cpuSubtype) + " and " +
                       architectureName(b.cpuType, b.cpuSubtype) + " slices overlap, which macOS does not load";
        break;
      }
    }
  }
  return layout;
}
}  // namespace

uint64_t bigEndian64(std::string_view bytes, size_t at) {
  return static_cast<uint64_t>(bigEndian32(bytes, at)) << 32 | bigEndian32(bytes, at + 4);
}

uint32_t bigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  // Without the cast, a byte such as 0xca could be sign-extended and overwrite the higher bits.
  for (size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

uint32_t littleEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  // k runs 3, 2, 1, 0, so the last byte becomes the highest: cf fa ed fe gives 0xfeedfacf.
  for (size_t k = 4; k-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

std::string architectureName(uint32_t cpuType, uint32_t cpuSubtype) {
  switch (cpuType) {
    case kCpuX86_64:
      return (cpuSubtype & kSubtypeMask) == kX86_64H ? "x86_64h" : "x86_64";
    case kCpuArm64:
      if ((cpuSubtype & kSubtypeMask) == kArm64V8) return "arm64v8";
      return (cpuSubtype & kSubtypeMask) == kArm64e ? "arm64e" : "arm64";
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

MachOLayout machOLayout(std::string_view file, uint64_t fileSize) {
  file = file.substr(0, std::min<uint64_t>(file.size(), fileSize));
  // Eight bytes cover the magic and the count that universal reads before its own length check.
  if (file.size() < 8) return {};
  uint32_t big = bigEndian32(file, 0);
  if (big == kUniversalMagic || big == kUniversal64Magic) return universal(file, fileSize, big == kUniversal64Magic);
  uint32_t little = littleEndian32(file, 0);
  // 32 and 28 bytes are the whole 64-bit and 32-bit headers, so the CPU fields read below are
  // present.
  if ((little == kThin64Magic && file.size() >= 32) || (little == kThin32Magic && file.size() >= 28)) {
    MachOLayout layout;
    layout.slices.push_back({littleEndian32(file, 4), littleEndian32(file, 8), 0, fileSize});
    return layout;
  }
  return {};
}

}  // namespace harrowmint::pack
