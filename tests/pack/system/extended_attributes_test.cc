/*
 * Sets extended attributes on one of two files in a temporary folder and checks that
 * extendedAttributeNames lists them, even one with an empty value, and fails with FileNotFound for
 * a path that is not there.
 */
#include "pack/system/extended_attributes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/error_name_printing.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint::pack {
namespace {

using testing::TempDir;
using testing::writeFile;

// The tests look for single names instead of comparing whole lists, because a system may add
// attributes of its own, such as security.selinux on Linux.
bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ExtendedAttributeNames, ListsWhatTheEntryCarries) {
  TempDir dir;
  writeFile(dir / "plain", "x");
  writeFile(dir / "tagged", "x");
  const std::string tagged = (dir / "tagged").string();
  // The first attribute doubles as a probe: a volume that refuses it skips the test, so the second
  // one can be asserted.
  if (int refused = testing::setExtendedAttribute(tagged, "user.com.example.one", "1"); refused != 0) {
    GTEST_SKIP() << "the temporary folder's volume refuses extended attributes (errno " << refused << ")";
  }
  ASSERT_EQ(testing::setExtendedAttribute(tagged, "user.two", ""), 0);
  auto names = extendedAttributeNames(tagged);
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(has(*names, "user.com.example.one"));
  EXPECT_TRUE(has(*names, "user.two"));
  auto plain = extendedAttributeNames((dir / "plain").string());
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(has(*plain, "user.two"));
  auto missing = extendedAttributeNames((dir / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ErrorName::FileNotFound);
}

}  // namespace
}  // namespace harrowmint::pack
