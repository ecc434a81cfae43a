#include "pack/bundle/libplist_versions.h"

#include <gtest/gtest.h>

namespace harrowmint::pack {
namespace {

// Stand-ins of both declarations of plist_from_memory, each saying which
// was called and with what.
struct Node {};
struct Calls {
  int withFormat = 0;
  int withoutFormat = 0;
  uint32_t length = 0;
};
Calls calls;
enum Format { Xml };
Node parsed;
int fromMemoryOf22(const char*, uint32_t length, Node** plist) {
  ++calls.withoutFormat;
  calls.length = length;
  *plist = &parsed;
  return 0;
}
int fromMemoryOf23(const char*, uint32_t length, Node** plist, Format* format) {
  ++calls.withFormat;
  calls.length = length;
  *plist = format == nullptr ? &parsed : nullptr;
  return 0;
}

TEST(ParseWithLibplist, CallsPlistFromMemoryAsTheLinkedVersionDeclaresIt) {
  Node* root = nullptr;
  parseWithLibplist(&fromMemoryOf22, "x", 7, &root);
  EXPECT_EQ(root, &parsed);
  EXPECT_EQ(calls.withoutFormat, 1);
  EXPECT_EQ(calls.length, 7u);
  root = nullptr;
  parseWithLibplist(&fromMemoryOf23, "x", 9, &root);
  EXPECT_EQ(root, &parsed);  // the format asked for is none
  EXPECT_EQ(calls.withFormat, 1);
  EXPECT_EQ(calls.withoutFormat, 1);
  EXPECT_EQ(calls.length, 9u);
}

}  // namespace
}  // namespace harrowmint::pack
