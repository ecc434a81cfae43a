#include "pack/system/child_work.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/error_name_printing.h"

namespace harrowmint::pack {
namespace {

// The child's report comes back; a child that never ends is stopped at its
// time limit, and says so by name.
TEST(ChildWork, AReportComesBackAndAChildPastItsTimeLimitIsStopped) {
  auto report = reportFromChild([] { return std::string("the report"); }, 60);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, "the report");

  auto stuck = reportFromChild(
      [] {
        for (;;) pause();
        return std::string();
      },
      1);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), ErrorName::Timeout);
}

}  // namespace
}  // namespace harrowmint::pack
