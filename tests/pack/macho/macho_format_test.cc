/*
 * Checks what describeLauncher says of a file: what kind it is, which architectures it names and
 * whether macOS would start it. Bare headers made here cover the naming, where the contents of
 * slices do not matter, and complete slices from the Mach-O builder cover the rules for starting.
 * Those slices begin as valid ones, and each case spoils one thing, either through the builder's
 * settings or by patching the finished bytes. The last tests cover a file read only in part and
 * the record from which the description is worded.
 */
#include "pack/macho/macho_format.h"

#include <gtest/gtest.h>

#include <string>

#include "support/macho_builder.h"

namespace harrowmint::pack {
namespace {

using testing::kMachOCpuArm64;
using testing::kMachOCpuX86_64;
using testing::MachOSlice;
using testing::thinMachO;
using testing::universalMachO;

// Universal headers are big-endian whatever the CPU, so the helpers that patch their entries use
// this one too.
std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}
// For the fields of thin headers, which are little-endian on both arm64 and x86_64.
std::string le32(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// A bare thin header: magic, CPU type and subtype, then zeros up to 32 bytes.
std::string thinHeader(uint32_t magic, uint32_t cpu, uint32_t subtype = 0) {
  // 12 bytes of fields and 20 zeros give 32. The zeros also state that there are no load commands,
  // so such a file can be named but could not start.
  return le32(magic) + le32(cpu) + le32(subtype) + std::string(20, '\0');
}

// Holds offset and size in 64 bits for both header forms; the narrow one writes the low 32 bits
// only.
struct Entry {
  uint32_t cpu;
  uint32_t subtype;
  uint64_t offset;
  uint64_t size;
};

// A bare universal header with 32-bit (cafebabe) or 64-bit (cafebabf) offsets.
std::string universalHeader(const std::vector<Entry>& entries, bool wide = false) {
  // The count is always that of the entries given, so a table too short for its count is made by
  // cutting the result.
  std::string out = be32(wide ? 0xcafebabf : 0xcafebabe) + be32(entries.size());
  for (const Entry& entry : entries) {
    out += be32(entry.cpu) + be32(entry.subtype);
    if (wide) {
      // High half before low half, then the alignment exponent 14 and a reserved word: 32 bytes
      // for an entry against 20 in the narrow form.
      out += be32(entry.offset >> 32) + be32(static_cast<uint32_t>(entry.offset)) + be32(entry.size >> 32) +
             be32(static_cast<uint32_t>(entry.size)) + be32(14) + be32(0);
    } else {
      out += be32(static_cast<uint32_t>(entry.offset)) + be32(static_cast<uint32_t>(entry.size)) + be32(14);
    }
  }
  return out;
}

// The name a file gets from its headers, whether or not macOS would start it.
TEST(LauncherFormat, NamesMachOByItsHeader) {
  struct Case {
    const char* what;
    std::string file;
    uint64_t fileSize;  // 0: the file's size
    bool machO;
    std::string description;  // up to the first fault, if any
  };
  // The slices fill 16384 to 32768 and 32768 to 49152, behind a header of 8 + 2 * 20 = 48 bytes.
  // The file must therefore have at least 49152 bytes.
  const std::vector<Entry> both = {{kMachOCpuX86_64, 3, 16384, 16384}, {kMachOCpuArm64, 0, 32768, 16384}};
  // The sizes given as numbers stand for files whose slices are not built. For arm64e at 4096 with
  // 100 bytes, 4196 is the smallest that fits; the unknown CPU's single byte at 4096 needs 4097. A
  // slice at offset 8 would lie over the entry that describes it.
  const Case cases[] = {
      {"thin 64-bit arm64", thinHeader(0xfeedfacf, kMachOCpuArm64), 0, true, "Mach-O 64-bit (arm64)"},
      {"thin 64-bit x86_64", thinHeader(0xfeedfacf, kMachOCpuX86_64, 3), 0, true, "Mach-O 64-bit (x86_64)"},
      {"thin 32-bit i386", thinHeader(0xfeedface, 7).substr(0, 28), 0, true, "Mach-O 32-bit (i386)"},
      {"thin header cut short", thinHeader(0xfeedfacf, kMachOCpuArm64).substr(0, 16), 0, false, "not Mach-O"},
      {"universal, sorted names", universalHeader(both), 49152, true, "Mach-O universal (arm64, x86_64)"},
      {"universal with 64-bit offsets, arm64e", universalHeader({{kMachOCpuArm64, 0x80000002, 4096, 100}}, true), 4196,
       true, "Mach-O universal (arm64e)"},
      {"universal, unknown CPU", universalHeader({{0x99, 0, 4096, 1}}), 4097, true,
       "Mach-O universal (cpu 0x00000099)"},
      {"Java class file", be32(0xcafebabe) + be32(0x00000037) + std::string(100, '\x01'), 0, false, "not Mach-O"},
      {"universal with no architecture", universalHeader({}), 4096, false, "not Mach-O"},
      {"universal with 17 architectures", universalHeader(std::vector<Entry>(17, {kMachOCpuArm64, 0, 4096, 1})),
       1 << 20, false, "not Mach-O"},
      {"universal entries beyond the file", universalHeader(both).substr(0, 20), 49152, false, "not Mach-O"},
      {"slice past the end of the file", universalHeader(both), 49151, false, "not Mach-O"},
      {"slice over the header", universalHeader({{kMachOCpuArm64, 0, 8, 100}}), 4096, false, "not Mach-O"},
      {"empty slice", universalHeader({{kMachOCpuArm64, 0, 4096, 0}}), 4096, false, "not Mach-O"},
      {"ELF",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(57, '\0'),
       0, false, "ELF (not Mach-O)"},
      {"script", "#!/bin/sh\nexec true\n", 0, false, "script (not Mach-O)"},
      {"empty file", "", 0, false, "not Mach-O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherFormat format = describeLauncher(c.file, c.fileSize == 0 ? c.file.size() : c.fileSize);
    EXPECT_EQ(format.machO, c.machO);
    // Bare headers bring faults of their own, which this case leaves out by cutting at ", but".
    // Without a fault find gives npos, and substr then keeps the whole text.
    EXPECT_EQ(format.description().substr(0, format.description().find(", but")), c.description);
    if (!c.machO) {
      // A file that is no Mach-O must never be reported as one that starts.
      EXPECT_FALSE(format.startsOnMac);
    }
  }
}

// What macOS needs of every slice: a 64-bit executable for arm64 or x86_64,
// built for macOS, signed on arm64; the first slice that fails is named.
std::string flipped(std::string file, size_t offset) {
  // Inverting all eight bits changes the byte whatever it was, where writing a fixed value might
  // not. The offset must lie inside the file.
  file[offset] = static_cast<char>(~file[offset]);
  return file;
}

// The second slice's entry moved to begin inside the first slice.
std::string overlapping(std::string file) {
  // 20480 lies inside the first slice, which runs from 16384 to 32768.
  std::string offset = be32(16384 + 4096);
  // Skips the header (8), the first entry (20) and the second's CPU type and subtype (8) to reach
  // its offset at byte 36. Four bytes replace four, so nothing behind them moves.
  file.replace(8 + 20 + 8, 4, offset);
  return file;
}

// The universal header's entry i given another CPU subtype than its slice's
// own header holds.
std::string withEntrySubtype(std::string file, size_t i, uint32_t subtype) {
  // The subtype is the second word of a 20-byte entry: for i = 1 it lies at 8 + 20 + 4 = 32. This
  // holds for 32-bit universal headers only. The slice's own header stays as it was, which is the
  // mismatch wanted.
  file.replace(8 + i * 20 + 4, 4, be32(subtype));
  return file;
}

// Each fault has its exact wording: a thin file is called "it", and a slice of a universal file
// goes by its architecture, even when it is the only one.
TEST(LauncherFormat, StartsOnMacOnlyWhenEverySliceWould) {
  // The builder's default is a signed arm64 executable for macOS, the base for most of the cases.
  MachOSlice arm64;
  MachOSlice x86_64;
  x86_64.cpuType = kMachOCpuX86_64;
  x86_64.cpuSubtype = 3;
  x86_64.codeSignature = false;  // Apple's linkers sign arm64 output only
  // Takes the slice by value and returns the changed copy, so no case alters arm64 or x86_64 for
  // the next.
  auto with = [](MachOSlice slice, auto change) {
    change(slice);
    return slice;
  };
  struct Case {
    const char* what;
    std::string file;
    std::string description;  // empty: starts on a Mac, named as the header says
  };
  // Flipped offsets are chosen by page: 5000 falls in 4096 to 8191, which is page 1, and 16384 +
  // 100 is page 0 of the first slice. Where both slices are bad, as in the file of zeros, the
  // x86_64 one is named because it comes first. The subtype messages give raw numbers as well as
  // names, since 0x00000003 and 0x80000003 are both called x86_64. An unsigned x86_64 slice
  // starts, but a broken signature on one is still a fault.
  const Case cases[] = {
      {"universal arm64 and x86_64", universalMachO({x86_64, arm64}), ""},
      {"thin arm64", thinMachO(arm64), ""},
      {"thin x86_64, unsigned", thinMachO(x86_64), ""},
      {"LC_VERSION_MIN_MACOSX instead of LC_BUILD_VERSION",
       thinMachO(with(arm64, [](MachOSlice& s) { s.buildVersion = false, s.versionMin = true; })), ""},
      {"arm64 without a code signature",
       universalMachO({x86_64, with(arm64, [](MachOSlice& s) { s.codeSignature = false; })}),
       "Mach-O universal (arm64, x86_64), but its arm64 slice has no code signature"},
      {"thin arm64 without a code signature", thinMachO(with(arm64, [](MachOSlice& s) { s.codeSignature = false; })),
       "Mach-O 64-bit (arm64), but it has no code signature"},
      {"built for iOS", universalMachO({with(x86_64, [](MachOSlice& s) { s.platform = 2; }), arm64}),
       "Mach-O universal (arm64, x86_64), but its x86_64 slice is not built for macOS"},
      {"no version command", thinMachO(with(x86_64, [](MachOSlice& s) { s.buildVersion = false; })),
       "Mach-O 64-bit (x86_64), but it is not built for macOS"},
      {"a library, not an executable", thinMachO(with(arm64, [](MachOSlice& s) { s.fileType = 6; })),
       "Mach-O 64-bit (arm64), but it is not an executable (file type 6)"},
      {"32-bit", thinMachO(with(x86_64, [](MachOSlice& s) { s.magic = 0xfeedface, s.cpuType = 7; })),
       "Mach-O 32-bit (i386), but it is 32-bit"},
      {"another CPU", universalMachO({with(arm64, [](MachOSlice& s) { s.cpuType = 0x01000012; })}),
       "Mach-O universal (ppc64), but its ppc64 slice is not for arm64 or x86_64"},
      {"header and slice disagree", universalMachO({x86_64, arm64}, {kMachOCpuArm64, kMachOCpuX86_64}),
       "Mach-O universal (arm64, x86_64), but its arm64 slice holds code for x86_64"},
      // The kernel runs a slice only under an entry that names its header's
      // CPU type and subtype exactly.
      {"arm64e entry over an arm64 slice", withEntrySubtype(universalMachO({x86_64, arm64}), 1, 0x80000002),
       "Mach-O universal (arm64e, x86_64), but its arm64e slice has CPU subtype 0x00000000 (arm64) in its header but "
       "0x80000002 (arm64e) in the universal header, which macOS does not load"},
      {"arm64v8 entry over an arm64 slice", withEntrySubtype(universalMachO({x86_64, arm64}), 1, 1),
       "Mach-O universal (arm64v8, x86_64), but its arm64v8 slice has CPU subtype 0x00000000 (arm64) in its header but "
       "0x00000001 (arm64v8) in the universal header, which macOS does not load"},
      {"x86_64h entry over an x86_64 slice", withEntrySubtype(universalMachO({x86_64, arm64}), 0, 8),
       "Mach-O universal (arm64, x86_64h), but its x86_64h slice has CPU subtype 0x00000003 (x86_64) in its header but "
       "0x00000008 (x86_64h) in the universal header, which macOS does not load"},
      {"the capability bit set in the entry only", withEntrySubtype(universalMachO({x86_64, arm64}), 0, 0x80000003),
       "Mach-O universal (arm64, x86_64), but its x86_64 slice has CPU subtype 0x00000003 (x86_64) in its header but "
       "0x80000003 (x86_64) in the universal header, which macOS does not load"},
      // What the kernel loads, and no more.
      {"a 64-bit universal header", universalMachO({x86_64, arm64}, {}, true),
       "Mach-O universal (arm64, x86_64), but it has a 64-bit universal header (cafebabf), which macOS does not load"},
      {"an arm64 slice listed twice", universalMachO({arm64, arm64}),
       "Mach-O universal (arm64, arm64), but its arm64 slice is listed twice, which macOS does not load"},
      {"overlapping slices", overlapping(universalMachO({x86_64, arm64})),
       "Mach-O universal (arm64, x86_64), but its x86_64 and arm64 slices overlap, which macOS does not load"},
      {"arm64e", thinMachO(with(arm64, [](MachOSlice& s) { s.cpuSubtype = 2; })),
       "Mach-O 64-bit (arm64e), but it is built for arm64e, which macOS runs only for Apple's own programs"},
      {"a zeroed signature behind LC_CODE_SIGNATURE",
       universalMachO({x86_64, with(arm64, [](MachOSlice& s) { s.zeroedSignature = true; })}),
       "Mach-O universal (arm64, x86_64), but its arm64 slice has a broken code signature: the code signature is "
       "all zero bytes"},
      {"a flipped byte in a code page", flipped(thinMachO(arm64), 5000),
       "Mach-O 64-bit (arm64), but it has a broken code signature: page 1 differs (SHA-256)"},
      {"a signed x86_64 slice with a flipped byte",
       flipped(universalMachO({with(x86_64, [](MachOSlice& s) { s.codeSignature = true; }), arm64}), 16384 + 100),
       "Mach-O universal (arm64, x86_64), but its x86_64 slice has a broken code signature: page 0 differs (SHA-256)"},
      {"load commands past the slice", thinMachO(with(arm64, [](MachOSlice& s) { s.extraCommandBytes = 1 << 20; })),
       "Mach-O 64-bit (arm64), but it has load commands that run past its end"},
      {"load commands past their stated size", thinMachO(with(arm64, [](MachOSlice& s) { s.extraCommandBytes = -8u; })),
       "Mach-O 64-bit (arm64), but it has a damaged load command"},
      // The universal header alone, with slices of zeros: what once passed as
      // a universal launcher.
      {"a fake universal file",
       universalHeader({{kMachOCpuX86_64, 3, 16384, 16384}, {kMachOCpuArm64, 0, 32768, 16384}}) +
           std::string(49152 - 48, '\0'),
       "Mach-O universal (arm64, x86_64), but its x86_64 slice is not a 64-bit Mach-O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherFormat format = describeLauncher(c.file);
    // Every case is Mach-O, including those that cannot start: kind and fitness are judged apart.
    EXPECT_TRUE(format.machO);
    // An empty description marks the cases that must start, so a new case without a text is
    // expected to pass.
    EXPECT_EQ(format.startsOnMac, c.description.empty());
    if (!c.description.empty()) {
      EXPECT_EQ(format.description(), c.description);
    }
  }
}

// A launcher larger than the tool reads is judged on what was read: its
// signature, cut off with the rest, is neither checked nor called broken.
TEST(LauncherFormat, ASliceCutAtTheReadLimitIsNotCalledBroken) {
  MachOSlice arm64;
  std::string whole = thinMachO(arm64);
  // The load commands at the front stay and still point to the signature, while the bytes they
  // point to are gone.
  std::string read = whole.substr(0, whole.size() - 256);  // the signature lies in the last 256 bytes
  // The true size is what tells a partly read file from a damaged one: the slice fits the size
  // given, though not the bytes at hand.
  LauncherFormat cut = describeLauncher(read, whole.size());
  EXPECT_TRUE(cut.startsOnMac) << cut.description();
  // With all the bytes there, the same size brings the page check back, and the flipped byte in
  // page 1 counts.
  LauncherFormat complete = describeLauncher(flipped(whole, 5000), whole.size());
  EXPECT_FALSE(complete.startsOnMac);
}

// The record keeps the parts apart: a script's kind and a slice's fault are
// read from it, not from its words.
TEST(LauncherFormat, TheDescriptionIsARecordItsWordsAreMadeFrom) {
  // The script's text imitates the description's own brackets and ", but", so a kind or fault
  // found by searching words would go wrong here.
  LauncherFormat script = describeLauncher("#!/bin/sh\necho (x), but y\n");
  EXPECT_EQ(script.described.kind, FileKind::Script);
  EXPECT_EQ(notMachOKindName(script.described.kind), "script");
  EXPECT_EQ(script.description(), "script (not Mach-O)");
  // The literal is split because E is a hex digit: written in one piece, the escape would run on
  // as \x7fE.
  EXPECT_EQ(describeLauncher("\x7f"
                             "ELF....")
                .described.kind,
            FileKind::Elf);
  // Unknown contents get no kind in front, only the bare "not Mach-O".
  EXPECT_EQ(describeLauncher("plain text").description(), "not Mach-O");

  MachOSlice unsigned64;
  unsigned64.codeSignature = false;
  // A thin file has a single architecture, and its fault is stored without the ", but" that joins
  // it to the name in the description.
  LauncherFormat thin = describeLauncher(thinMachO(unsigned64));
  EXPECT_EQ(thin.described.kind, FileKind::Thin64);
  EXPECT_EQ(thin.described.architectures, std::vector<std::string>{"arm64"});
  EXPECT_EQ(thin.described.fault, "it has no code signature");
  // The wording goes from record to text without describeLauncher; brackets inside the fault are
  // copied as they are.
  EXPECT_EQ(describedFormat({FileKind::Universal, {"arm64", "x86_64"}, "its arm64 slice (a) is odd"}),
            "Mach-O universal (arm64, x86_64), but its arm64 slice (a) is odd");
  // With no fault the text ends after the architectures.
  EXPECT_EQ(describedFormat({FileKind::Thin32, {"i386"}, {}}), "Mach-O 32-bit (i386)");
}

}  // namespace
}  // namespace harrowmint::pack
