#include "pack/macho/minimum_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/macho_builder.h"

namespace harrowmint::pack {
namespace {

using testing::MachOSlice;

TEST(SystemVersion, ParsedAsLoadCommandsHoldIt) {
  struct Case {
    const char* text;
    std::optional<uint32_t> version;
  };
  const Case cases[] = {
      {"11", 0x000b0000},         {"11.0", 0x000b0000},      {"10.13", 0x000a0d00}, {"10.13.6", 0x000a0d06},
      {"14.255.255", 0x000effff}, {"", std::nullopt},        {"11.", std::nullopt}, {".11", std::nullopt},
      {"10.256", std::nullopt},   {"1.2.3.4", std::nullopt}, {"11 ", std::nullopt}, {"v11", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSystemVersion(c.text), c.version) << c.text;
  EXPECT_EQ(systemVersionText(0x000b0000), "11.0");
  EXPECT_EQ(systemVersionText(0x000a0d06), "10.13.6");
}

// Below the lowest minimum of the slices: every slice's minimum is above
// the app's, and on the systems between nothing starts.
TEST(MinimumSystem, BelowEverySliceOfTheLauncherIsWarnedOrRefused) {
  const LauncherFormat ours = describeLauncher(testing::universalMachO(
      {MachOSlice{},
       MachOSlice{.cpuType = testing::kMachOCpuX86_64, .versionMin = true, .minimumSystem = 0x000b0000}}));
  ASSERT_EQ(ours.lowestMinimumSystem, 0x000b0000u) << ours.description();
  const LauncherFormat older = describeLauncher(testing::universalMachO(
      {MachOSlice{}, MachOSlice{.cpuType = testing::kMachOCpuX86_64, .minimumSystem = 0x000a0d00}}));
  ASSERT_EQ(older.lowestMinimumSystem, 0x000a0d00u) << older.description();

  struct Case {
    const LauncherFormat* launcher;
    std::optional<std::string_view> app;
    bool said;
  };
  const Case cases[] = {
      {&ours, "10.13", true},   {&ours, "10.15.7", true}, {&ours, "11.0", false},       {&ours, "12", false},
      {&older, "10.13", false}, {&older, "10.12", true},  {&ours, std::nullopt, false}, {&ours, "eleven", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app.value_or("none")));
    Diagnostics warned, refused(true);
    checkMinimumSystem(*c.launcher, c.app, "A.app/Contents/Info.plist", warned);
    checkMinimumSystem(*c.launcher, c.app, "A.app/Contents/Info.plist", refused);
    EXPECT_EQ(warned.messages(Severity::Warning).size(), c.said ? 1u : 0u);
    EXPECT_EQ(refused.messages(Severity::Refusal).size(), c.said ? 1u : 0u);
  }
  Diagnostics shown;
  checkMinimumSystem(ours, "10.13", "A.app/Contents/Info.plist", shown);
  EXPECT_EQ(shown.messages(Severity::Warning),
            std::vector<std::string>{
                "A.app/Contents/Info.plist: LSMinimumSystemVersion 10.13 is below macOS 11.0, the oldest system the "
                "launcher starts on (from its LC_BUILD_VERSION or LC_VERSION_MIN_MACOSX): on macOS 10.13 and every "
                "later version before 11.0 the download does not start at all; raise LSMinimumSystemVersion to 11.0 "
                "(before signing: the signature covers Info.plist)"});
}

}  // namespace
}  // namespace harrowmint::pack
