/*
 * Checks how a bundle is found from an executable's path: links are resolved, the root is taken
 * two directories above the executable's own, and the identifier and name come from the Info.plist
 * there. One test starts from a link in another bundle; the other starts from a system path and
 * checks both the returned error and the line printed about it.
 */
#include "launcher/bundle_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/run_report_printer.h"
#include "support/captured_stderr.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(LocateBundle, FromTheCanonicalExecutablePath) {
  TempDir dir;
  fs::path macos = dir / "Apps/Real.app/Contents/MacOS";
  fs::create_directories(macos);
  testing::writeFile(macos / "Real", "");
  testing::writeFile(dir / "Apps/Real.app/Contents/Info.plist",
                     "<key>CFBundleIdentifier</key><string>com.real</string>"
                     "<key>CFBundleName</key><string> Real App\n</string>");
  // Started through a link elsewhere: the real bundle counts, not the link's.
  fs::create_directories(dir / "Other.app/Contents/MacOS");
  fs::create_symlink(macos / "Real", dir / "Other.app/Contents/MacOS/Other");

  Allocator allocator;
  RunReportPrinter printer;
  auto identity = locateBundleFrom(allocator, (dir / "Other.app/Contents/MacOS/Other").string(), printer);
  ASSERT_TRUE(identity);
  // The temporary directory's own path may pass through a link, so it is made canonical before the
  // comparison.
  std::string real = fs::canonical(dir.path()).string();
  EXPECT_EQ(identity->executableDirectory, real + "/Apps/Real.app/Contents/MacOS");
  EXPECT_EQ(identity->bundleRoot, real + "/Apps/Real.app");
  EXPECT_EQ(identity->identifier, "com.real");
  // The blank and the newline around the name are trimmed, the inner space stays.
  EXPECT_EQ(identity->name, "Real App");
}

TEST(LocateBundle, BundleRootStopsAtTheRootDirectory) {
  // /bin (or /usr/bin, where /bin is a link) has fewer than two components
  // above it, so the bundle root is "/".
  Allocator allocator;
  RunReportPrinter printer;
  testing::CapturedStandardError captured;
  auto identity = locateBundleFrom(allocator, "/bin", printer);
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), ErrorName::FileNotFound);
  // The root "/" is joined without doubling the slash.
  EXPECT_EQ(captured.text(), "Failed to read plist at /Contents/Info.plist: error.FileNotFound\n");
}

}  // namespace
}  // namespace harrowmint
