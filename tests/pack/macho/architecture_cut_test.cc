/*
 * Cuts launchers down to the architectures of an app and compares the result with the launcher,
 * slice by slice and byte by byte. The inputs come from the Mach-O builder, and the results are
 * read back through describeLauncher and machOLayout, so a cut file must also pass as one that
 * starts on a Mac. The last test covers the small helpers that list and compare CPU types.
 */
#include "pack/macho/architecture_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/macho/macho_format.h"
#include "pack/macho/macho_slices.h"
#include "support/error_name_printing.h"
#include "support/macho_builder.h"

namespace harrowmint::pack {
namespace {

using testing::kMachOCpuArm64;
using testing::kMachOCpuX86_64;
using testing::thinMachO;
using testing::universalMachO;
// Serves as the slice that has to go, and as an app architecture the launcher cannot offer.
constexpr uint32_t kPpc64 = 0x01000012;

// Leaves the builder's other defaults alone, so slices differ in CPU type and subtype only.
testing::MachOSlice sliceFor(uint32_t cpuType, uint32_t subtype) {
  testing::MachOSlice slice;
  slice.cpuType = cpuType;
  slice.cpuSubtype = subtype;
  return slice;
}

// The launcher keeps the slices for the app's architectures and no other,
// each byte for byte, so that what macOS starts is what was signed.
TEST(CutToArchitectures, KeepsOnlyTheAppsSlicesAsTheyWere) {
  const testing::MachOSlice arm64 = sliceFor(kMachOCpuArm64, 0);
  const testing::MachOSlice x86_64 = sliceFor(kMachOCpuX86_64, 3);
  const testing::MachOSlice ppc64 = sliceFor(kPpc64, 0);
  const std::string both = universalMachO({x86_64, arm64});
  const std::string three = universalMachO({x86_64, ppc64, arm64});
  struct Case {
    const char* what;
    std::string launcher;
    std::vector<uint32_t> app;
    bool cut;
    std::string description;  // of what ships; empty: the launcher itself
    std::string bytes;        // what ships, when known apart from the description
  };
  // A single slice left over ships as a thin file without a universal header, equal to the slice
  // as first built. When the app covers all the launcher's slices, nothing is cut and the bytes
  // stay the same, even if the app has further architectures the launcher lacks.
  const Case cases[] = {
      {"arm64 app, universal launcher", both, {kMachOCpuArm64}, true, "Mach-O 64-bit (arm64)", thinMachO(arm64)},
      {"x86_64 app, universal launcher", both, {kMachOCpuX86_64}, true, "Mach-O 64-bit (x86_64)", thinMachO(x86_64)},
      {"universal app", both, {kMachOCpuX86_64, kMachOCpuArm64}, false, "", both},
      {"an app with more than the launcher",
       thinMachO(arm64),
       {kMachOCpuArm64, kMachOCpuX86_64},
       false,
       "",
       thinMachO(arm64)},
      {"two of three slices", three, {kMachOCpuArm64, kMachOCpuX86_64}, true, "Mach-O universal (arm64, x86_64)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cut = cutToArchitectures(c.launcher, c.app);
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_EQ(cut->cut, c.cut);
    LauncherFormat format = describeLauncher(cut->bytes);
    // Checked for uncut launchers too.
    EXPECT_TRUE(format.startsOnMac) << format.description();
    if (!c.description.empty()) {
      EXPECT_EQ(format.description(), c.description);
    }
    if (!c.bytes.empty()) {
      EXPECT_EQ(cut->bytes, c.bytes);
    }
  }
}

// Each slice of a universal result lies at its entry's alignment and keeps
// its entry's CPU type, subtype and alignment, in the order listed.
TEST(CutToArchitectures, AUniversalResultKeepsEachEntryAndItsAlignment) {
  const std::string three =
      universalMachO({sliceFor(kMachOCpuX86_64, 8), sliceFor(kPpc64, 0), sliceFor(kMachOCpuArm64, 0)});
  // The app names arm64 first, yet the result keeps the launcher's order, x86_64 before arm64.
  auto cut = cutToArchitectures(three, {kMachOCpuArm64, kMachOCpuX86_64});
  ASSERT_TRUE(cut.ok());
  MachOLayout before = machOLayout(three, three.size());
  MachOLayout after = machOLayout(cut->bytes, cut->bytes.size());
  ASSERT_EQ(after.slices.size(), 2u);
  EXPECT_FALSE(after.fault.has_value());
  for (size_t k = 0; k < 2; ++k) {
    // The middle slice, ppc64, is dropped, so results 0 and 1 come from slices 0 and 2.
    const MachOSlice& was = before.slices[k == 0 ? 0 : 2];
    const MachOSlice& is = after.slices[k];
    EXPECT_EQ(is.cpuType, was.cpuType);
    EXPECT_EQ(is.cpuSubtype, was.cpuSubtype);
    // The header takes 8 bytes and each entry 20, with the alignment exponent at byte 16 of the
    // entry: for k = 1 that is 8 + 20 + 16 = 44.
    uint32_t align = bigEndian32(cut->bytes, 8 + k * 20 + 16);
    EXPECT_EQ(align, bigEndian32(three, 8 + (k == 0 ? 0 : 2) * 20 + 16));
    // The exponent is a power of two: 14 asks for an offset that 16384 divides.
    EXPECT_EQ(is.offset % (uint64_t{1} << align), 0u);
    EXPECT_EQ(cut->bytes.substr(is.offset, is.size), three.substr(was.offset, was.size));
  }
  // The file ends with its last slice, with no padding behind it.
  EXPECT_EQ(cut->bytes.size(), after.slices[1].offset + after.slices[1].size);
}

TEST(CutToArchitectures, ALauncherWithNoneOfTheAppsArchitecturesIsRefused) {
  const std::string both = universalMachO({sliceFor(kMachOCpuX86_64, 3), sliceFor(kMachOCpuArm64, 0)});
  // An empty architecture list is an error like any mismatch, not a request to keep everything,
  // and so is a launcher that is no Mach-O.
  for (const auto& [launcher, app] : std::vector<std::pair<std::string, std::vector<uint32_t>>>{
           {thinMachO(sliceFor(kMachOCpuArm64, 0)), {kMachOCpuX86_64}},
           {both, {kPpc64}},
           {both, {}},
           {"\x7f"
            "ELF not Mach-O",
            {kMachOCpuArm64}},
       }) {
    auto cut = cutToArchitectures(launcher, app);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), ErrorName::InvalidExe);
  }
}

TEST(ArchitectureList, NamesEachArchitectureOnceInOrder) {
  // Sorted by name, with the repeated x86_64 listed once.
  EXPECT_EQ(architectureList({kMachOCpuX86_64, kMachOCpuArm64, kMachOCpuX86_64}), "arm64, x86_64");
  EXPECT_EQ(architectureList({}), "");
  const std::string both = universalMachO({sliceFor(kMachOCpuX86_64, 3), sliceFor(kMachOCpuArm64, 0)});
  // The first 1024 bytes are enough, since the CPU types stand in the header; the full size is
  // passed beside them. Here the file's order is kept and nothing is sorted.
  EXPECT_EQ(cpuTypesOf(both.substr(0, 1024), both.size()), (std::vector<uint32_t>{kMachOCpuX86_64, kMachOCpuArm64}));
  // The order of arguments matters: each type in the first list must be in the second.
  EXPECT_TRUE(allAmong({kMachOCpuArm64}, {kMachOCpuX86_64, kMachOCpuArm64}));
  EXPECT_FALSE(allAmong({kMachOCpuArm64, kMachOCpuX86_64}, {kMachOCpuArm64}));
}

}  // namespace
}  // namespace harrowmint::pack
