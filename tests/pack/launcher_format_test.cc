/*
 * Builds Mach-O headers byte by byte and checks whether describeLauncher takes them for Mach-O and
 * what name it gives them. It gets the first bytes of a file and, separately, the size of the
 * whole, so a case can describe a large file without building its contents.
 */
#include "pack/launcher_format.h"

#include <gtest/gtest.h>

#include <string>

namespace harrowmint::pack {
namespace {

// Most significant byte first, the order of universal headers; thin headers here are little-endian
// and use le32.
std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}
std::string le32(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// The bit 0x01000000 marks a 64-bit CPU type: 7 is i386, and 0x01000007 is x86_64.
constexpr uint32_t kX86_64 = 0x01000007;
constexpr uint32_t kArm64 = 0x0100000c;

// A thin header: magic, CPU type and subtype, then zeros up to 32 bytes.
std::string thin(uint32_t magic, uint32_t cpu, uint32_t subtype = 0) {
  // Three fields of 4 bytes and 20 zeros make the 32 bytes of a 64-bit header; the 32-bit case
  // cuts them to 28.
  return le32(magic) + le32(cpu) + le32(subtype) + std::string(20, '\0');
}

struct Slice {
  uint32_t cpu;
  uint32_t subtype;
  uint64_t offset;
  uint64_t size;
};

// A universal header with 32-bit (cafebabe) or 64-bit (cafebabf) offsets.
std::string universal(const std::vector<Slice>& slices, bool wide = false, uint32_t count = UINT32_MAX) {
  // A count of UINT32_MAX stands for the number of slices given; another value is written as it
  // is.
  std::string out = be32(wide ? 0xcafebabf : 0xcafebabe) + be32(count == UINT32_MAX ? slices.size() : count);
  for (const Slice& slice : slices) {
    out += be32(slice.cpu) + be32(slice.subtype);
    if (wide) {
      // Each 64-bit number goes out as two halves, the high one first. With the alignment exponent
      // 14 (2^14 = 16384) and a reserved word, an entry takes 32 bytes instead of 20.
      out += be32(slice.offset >> 32) + be32(static_cast<uint32_t>(slice.offset)) + be32(slice.size >> 32) +
             be32(static_cast<uint32_t>(slice.size)) + be32(14) + be32(0);
    } else {
      out += be32(static_cast<uint32_t>(slice.offset)) + be32(static_cast<uint32_t>(slice.size)) + be32(14);
    }
  }
  return out;
}

TEST(LauncherFormat, RecognisesMachOByItsHeader) {
  struct Case {
    const char* what;
    std::string head;
    uint64_t fileSize;  // 0: the head's size
    bool machO;
    std::string description;
  };
  // The second slice ends at 32768 + 16384 = 49152, so a file size of 49152 just fits and 49151 is
  // one byte short.
  const std::vector<Slice> both = {{kX86_64, 3, 16384, 16384}, {kArm64, 0, 32768, 16384}};
  // A Java class file shares the magic cafebabe; its next word, 0x37, would read as 55
  // architectures. Cutting the two-slice header to 20 bytes leaves only 12 of the first entry's
  // 20.
  const Case cases[] = {
      {"thin 64-bit arm64", thin(0xfeedfacf, kArm64), 0, true, "Mach-O 64-bit (arm64)"},
      {"thin 64-bit x86_64", thin(0xfeedfacf, kX86_64, 3), 0, true, "Mach-O 64-bit (x86_64)"},
      {"thin 32-bit i386", thin(0xfeedface, 7).substr(0, 28), 0, true, "Mach-O 32-bit (i386)"},
      {"thin header cut short", thin(0xfeedfacf, kArm64).substr(0, 16), 0, false, "not Mach-O"},
      {"universal, sorted names", universal(both), 49152, true, "Mach-O universal (arm64, x86_64)"},
      {"universal with 64-bit offsets, arm64e", universal({{kArm64, 0x80000002, 4096, 100}}, true), 4196, true,
       "Mach-O universal (arm64e)"},
      {"universal, unknown CPU", universal({{0x99, 0, 4096, 1}}), 4097, true, "Mach-O universal (cpu 0x00000099)"},
      {"Java class file", be32(0xcafebabe) + be32(0x00000037) + std::string(100, '\x01'), 0, false, "not Mach-O"},
      {"universal with no architecture", universal({}), 4096, false, "not Mach-O"},
      {"universal with 17 architectures",
       universal(std::vector<Slice>(17, {kArm64, 0, 4096, 1})), 1 << 20, false, "not Mach-O"},
      {"universal entries beyond the bytes read", universal(both).substr(0, 20), 49152, false, "not Mach-O"},
      {"slice past the end of the file", universal(both), 49151, false, "not Mach-O"},
      {"slice over the header", universal({{kArm64, 0, 8, 100}}), 4096, false, "not Mach-O"},
      {"empty slice", universal({{kArm64, 0, 4096, 0}}), 4096, false, "not Mach-O"},
      {"ELF", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0'), 0, false, "ELF (not Mach-O)"},
      {"script", "#!/bin/sh\nexec true\n", 0, false, "script (not Mach-O)"},
      {"empty file", "", 0, false, "not Mach-O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Where the size is 0 the head counts as the whole file, which also holds for the empty one.
    LauncherFormat format = describeLauncher(c.head, c.fileSize == 0 ? c.head.size() : c.fileSize);
    EXPECT_EQ(format.machO, c.machO);
    EXPECT_EQ(format.description, c.description);
  }
}

}  // namespace
}  // namespace harrowmint::pack
