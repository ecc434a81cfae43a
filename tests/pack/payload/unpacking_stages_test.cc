#include "pack/payload/unpacking_stages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "launcher/base/allocator.h"
#include "support/error_name_printing.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/zstd_frames.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;

std::set<std::string> openDescriptors() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The run keeps the stages' handles until the process ends; a tool that runs
// them many times in one process must be left with none of them.
TEST(RunUnpackStages, LeavesNoDescriptorOpen) {
  testing::TempDir dir;
  const std::string tar =
      testing::TarBuilder().directory("A.app/").file("A.app/f", "x").symlink("A.app/l", "f").end().bytes();
  testing::writeFile(dir / "A.tar.zst", testing::zstdCompress(tar));
  fs::create_directory(dir / "out");
  for (bool extract : {false, true}) {
    // Listing /dev/fd opens one descriptor of its own, the same both times.
    std::set<std::string> before = openDescriptors();
    Allocator allocator;
    StageRun run;
    ASSERT_TRUE(runUnpackStages(allocator, (dir / "A.tar.zst").string(), (dir / "out").string(), extract, run));
    EXPECT_EQ(openDescriptors(), before) << extract;
    EXPECT_EQ(fs::is_regular_file(dir / "out/self-extraction/A.app/f"), extract);
  }
}

}  // namespace
}  // namespace harrowmint::pack
