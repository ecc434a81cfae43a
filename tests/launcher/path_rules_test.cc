/*
 * Checks that joining two relative pieces puts one slash between them.
 */
#include "launcher/path_rules.h"

#include <gtest/gtest.h>

namespace harrowmint {
namespace {
TEST(PathRules, Placeholder) { Allocator a; EXPECT_EQ(*joinPaths(a, {"a", "b"}), "a/b"); }
}  // namespace
}  // namespace harrowmint
